// SPDX-License-Identifier: MIT
// What the shared toolkit library (libyav.so) exports: the classes and
// functions marked YAV_API. Everything else in it, the platform layer with
// its Windows-named functions included, is built with hidden visibility and
// stays inside the library, so that it never meets a program's own names.
#pragma once

#if defined(_WIN32)
// Windows programs link the toolkit statically; there is no toolkit DLL.
#define YAV_API
#elif defined(__GNUC__) || defined(__clang__)
#define YAV_API __attribute__((visibility("default")))
#else
#define YAV_API
#endif
