// SPDX-License-Identifier: MIT
// The one place that decides where the Windows service declarations come from.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <mmsystem.h>
#else
#include "yav/win32_decls.h"
#endif
