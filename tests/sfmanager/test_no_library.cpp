// SPDX-License-Identifier: MIT
// No libsfman32.so beside this program. Run as "NoLibrary" with nothing on the
// system library path, and as "SystemPath" with LD_LIBRARY_PATH naming a
// folder that holds one.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "YAV_SFManager.h"
#include "unbound_checks.h"

namespace {

using Variant = const char* (*)();

std::string VariantOf(HMODULE h) {
    auto fn = reinterpret_cast<Variant>(
        reinterpret_cast<void (*)()>(GetProcAddress(h, "yav_sfman_variant")));
    return fn ? fn() : "";
}

class NoLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // A library installed system-wide would be found, rightly.
        if (void* h = dlopen("libsfman32.so", RTLD_NOW)) {
            dlclose(h);
            GTEST_SKIP() << "a libsfman32.so is on the system library path";
        }
    }
};

TEST_F(NoLibrary, BindingReportsNoManagerAndTheObjectStillWorks) {
    TYAV_SFManager m;
    EXPECT_EQ(m.LibraryHandle, nullptr);
    EXPECT_EQ(m.EntryPoint, nullptr);
    EXPECT_EQ(m.LastError, 0);
    ExpectUnboundAnswers(m, YAV_ERR_NOSFMANAGER);
    EXPECT_EQ(m.LoadManagerLibrary(), 1);
    EXPECT_EQ(m.BindManager(), YAV_ERR_NOSFMANAGER);
    EXPECT_EQ(m.LibraryHandle, nullptr);
}

TEST_F(NoLibrary, TheCurrentFolderIsNeverSearched) {
    char* old = getcwd(nullptr, 0);
    ASSERT_NE(old, nullptr);
    ASSERT_EQ(chdir(YAV_TEST_CURRENT_DIR), 0);
    ASSERT_EQ(access("libsfman32.so", F_OK), 0);
    HMODULE bare = LoadLibraryA("SFMAN32.DLL");
    // A path names its file, relative ones included.
    HMODULE path = LoadLibraryA("./libsfman32.so");
    EXPECT_EQ(chdir(old), 0);
    std::free(old);
    EXPECT_EQ(bare, nullptr);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(VariantOf(path), "current folder");
    FreeLibrary(path);
}

TEST(SystemPath, TheSystemLibraryPathIsSearchedWhenNothingIsBeside) {
    ASSERT_NE(std::getenv("LD_LIBRARY_PATH"), nullptr);
    TYAV_SFManager m;
    ASSERT_NE(m.LibraryHandle, nullptr);
    EXPECT_EQ(VariantOf(m.LibraryHandle), "system path");
    EXPECT_EQ(m.EntryPoint, nullptr);
}

}  // namespace
