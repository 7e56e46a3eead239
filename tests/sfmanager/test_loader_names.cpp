// SPDX-License-Identifier: MIT
// The loader's mapping of Windows library names and where it looks. This
// program has the fake libsfman32.so beside it (and linked).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dynload.h"
#include "yav/platform.h"

namespace {

// A name ending in .so, in either case, passes through untouched. Others are lower-cased, lose one
// final .dll and gain "lib" and ".so", so "DLL" without a dot is a stem and "sfman32.dll.bak"
// keeps its inner .dll.
TEST(LoaderNames, WindowsNamesMapToSharedObjectNames) {
    struct Case {
        const char* windows;
        const char* file;
    };
    const Case cases[] = {
        {"SFMAN32.DLL", "libsfman32.so"},
        {"sfman32.dll", "libsfman32.so"},
        {"SfMan32.Dll", "libsfman32.so"},
        {"SFMAN32", "libsfman32.so"},
        {"My.Lib.DLL", "libmy.lib.so"},
        {"libsfman32.so", "libsfman32.so"},
        {"Foo.SO", "Foo.SO"},
        {"DLL", "libdll.so"},
        {"sfman32.dll.bak", "libsfman32.dll.bak.so"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(yav::posix::LibraryFileName(c.windows), c.file) << c.windows;
}

TEST(LoaderNames, ProgramDirectoryIsThisProgramsFolder) {
    const std::string dir = yav::posix::ProgramDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_NE(dir.back(), '/');
    // Both sides are made canonical because one folder can be spelled in several ways, through
    // symbolic links for instance.
    EXPECT_EQ(std::filesystem::canonical(dir), std::filesystem::canonical(YAV_TEST_PROGRAM_DIR));
}

TEST(LoaderNames, BareNameFindsTheLibraryBesideTheProgram) {
    const std::string beside = yav::posix::ProgramDirectory() + "/libsfman32.so";
    // RTLD_NOLOAD gives a handle only for a library already in the process, here through linking.
    // Equal handles below therefore mean the loader reached that same copy, not a second one.
    void* linked = dlopen(beside.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(linked, nullptr);
    for (const char* name : {"SFMAN32.DLL", "sfman32.dll", "libsfman32.so", beside.c_str()}) {
        HMODULE h = LoadLibraryA(name);
        EXPECT_EQ(static_cast<void*>(h), linked) << name;
        EXPECT_NE(GetProcAddress(h, "SFManager"), nullptr) << name;
        EXPECT_EQ(GetProcAddress(h, "NoSuchExport"), nullptr) << name;
        EXPECT_EQ(FreeLibrary(h), TRUE) << name;
    }
    // The RTLD_NOLOAD probe also took a reference, which must be given back.
    dlclose(linked);
}

TEST(LoaderNames, EmptyArgumentsAreRefused) {
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(LoadLibraryA(""), nullptr);
    // With glibc, dlsym on a null handle searches the whole program and would find the linked
    // SFManager, so a null module has to be refused beforehand.
    EXPECT_EQ(GetProcAddress(nullptr, "SFManager"), nullptr);
    HMODULE h = LoadLibraryA("SFMAN32.DLL");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetProcAddress(h, nullptr), nullptr);
    FreeLibrary(h);
    EXPECT_EQ(FreeLibrary(nullptr), FALSE);
    EXPECT_EQ(LoadLibraryA("NOSUCHLIBRARY-YAV.DLL"), nullptr);
}

}  // namespace
