// SPDX-License-Identifier: MIT
// Beside this program stands a libsfman32.so without the export "SFManager";
// another one is on the system library path (LD_LIBRARY_PATH set by the test).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "YAV_SFManager.h"
#include "dynload.h"
#include "unbound_checks.h"

namespace {

using Variant = const char* (*)();

std::string VariantOf(HMODULE h) {
    auto fn = reinterpret_cast<Variant>(
        reinterpret_cast<void (*)()>(GetProcAddress(h, "yav_sfman_variant")));
    return fn ? fn() : "";
}

TEST(ExportMissing, BindingReportsNoManagerAndTheObjectStillWorks) {
    TYAV_SFManager m;
    ASSERT_NE(m.LibraryHandle, nullptr);
    EXPECT_EQ(m.EntryPoint, nullptr);
    EXPECT_EQ(m.LastError, 0);
    ExpectUnboundAnswers(m, YAV_ERR_NOSFMANAGER);
    EXPECT_EQ(m.BindManager(), YAV_ERR_NOSFMANAGER);
    EXPECT_EQ(m.LoadManagerLibrary(), 0);
}

bool Loaded(const std::string& file) {
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h != nullptr;
}

TEST(ExportMissing, EveryLoadIsFreedOnceTheObjectIsGone) {
    const std::string file = yav::posix::ProgramDirectory() + "/libsfman32.so";
    ASSERT_FALSE(Loaded(file));
    {
        TYAV_SFManager m;
        EXPECT_TRUE(Loaded(file));
        // Loading again frees the library held before.
        EXPECT_EQ(m.LoadManagerLibrary(), 0);
        EXPECT_EQ(m.BindManager(), YAV_ERR_NOSFMANAGER);
        EXPECT_TRUE(Loaded(file));
    }
    EXPECT_FALSE(Loaded(file));
}

TEST(ExportMissing, TheLibraryBesideTheProgramComesBeforeTheSystemPath) {
    // Without the system path set, the second half of this test proves nothing.
    ASSERT_NE(std::getenv("LD_LIBRARY_PATH"), nullptr);
    TYAV_SFManager m;
    EXPECT_EQ(VariantOf(m.LibraryHandle), "beside");
}

}  // namespace
