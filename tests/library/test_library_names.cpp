// SPDX-License-Identifier: MIT
// A program that links libyav.so, or libyav.a (YAV_LIBRARY_KIND), and has
// functions of its own under the Windows names the library implements (as a
// Wine-built library or a second MIDI layer would): each side keeps its own.
// Were the shared library's exported, the program's would answer the
// toolkit's calls; were the static one's global, the two would not link.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>

#include <yav/YAV_MIDIInput.h>
#include <yav/YAV_SFManager.h>
#include <yav/YAV_Timer.h>

namespace {
std::atomic<int> g_own_calls{0};
}  // namespace

// The program's own: answers no real service would give.
extern "C" UINT WINAPI midiInGetNumDevs(void) {
    ++g_own_calls;
    return 4242;
}
extern "C" HMODULE WINAPI LoadLibraryA(LPCSTR) {
    ++g_own_calls;
    return nullptr;
}
extern "C" MMRESULT WINAPI timeSetEvent(UINT, UINT, LPTIMECALLBACK, DWORD_PTR, UINT) {
    ++g_own_calls;
    return 0;
}

namespace {
void Tick(int32_t) {}
}  // namespace

TEST(LibraryNames, TheToolkitCallsItsOwnPlatformAndTheProgramItsOwnFunctions) {
    // No server is needed: with none, the device list is empty.
    setenv("JACK_DEFAULT_SERVER", "yav-no-such-server", 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    {
        TYAV_MIDIInput input;
        EXPECT_NE(input.GetNumDevices(), 4242);
        TYAV_SFManager manager;  // loads our manager library, beside this program
        EXPECT_NE(manager.LibraryHandle, nullptr);
        TYAV_Timer timer;
        timer.SetCallback(Tick);
        timer.SetPeriod(1000, 0);
        EXPECT_NE(timer.Start(), 0u);
        timer.Stop();
    }
    EXPECT_EQ(g_own_calls, 0);
    EXPECT_EQ(midiInGetNumDevs(), 4242u);
    EXPECT_EQ(g_own_calls, 1);
}
