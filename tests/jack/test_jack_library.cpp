// SPDX-License-Identifier: MIT
// Without a server to reach, for each library the layer may find (none, the
// system's only, PipeWire's too) and each session it may see: the program
// starts, shows empty lists, and says in one line what it tried and how to
// start a server. A program of the user's that links libjack itself (the
// probe) runs the layer beside it. The session is a socket of ours in a
// runtime folder of the test's own, which no PipeWire serves.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "child_process.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;
using yav::test::ChildProcess;

#ifndef YAV_PIPEWIRE_LIBJACK
#define YAV_PIPEWIRE_LIBJACK ""
#endif

const char kAbsent[] = "/nonexistent/libjack.so.0";

struct Case {
    const char* name;
    bool system;           // the system's libjack.so.0, else none
    bool pipewire;         // PipeWire's JACK library, else none
    bool session;          // a PipeWire socket in the runtime folder
    bool named;            // JACK_DEFAULT_SERVER names a server
    std::string expected;  // "$S" stands for the session's socket, "$N" for the name
};

class NoServer : public testing::TestWithParam<Case> {};

std::string Expand(std::string text, const std::string& socket, const std::string& name) {
    for (auto [from, to] : {std::pair<std::string, std::string>{"$S", socket}, {"$N", name}}) {
        for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, 2, to);
    }
    return text;
}

// A socket file that refuses connections: there, yet nothing answers.
bool MakeDeadSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    const bool made = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) close(fd);
    return made;
}

TEST_P(NoServer, EmptyListsAndOneLineSayingWhatWasTried) {
    const Case& c = GetParam();
    if (c.pipewire && !std::filesystem::exists(YAV_PIPEWIRE_LIBJACK))
        GTEST_SKIP() << "PipeWire's JACK library is not installed";
    yav::test::TempFolder runtime("yav-library");
    ASSERT_TRUE(runtime.Made());
    const std::string socket = runtime.Path().string() + "/pipewire-0";
    if (c.session) {
        ASSERT_TRUE(MakeDeadSocket(socket));
    }
    const std::string name = "yav-library-absent-" + std::to_string(getpid());
    setenv("XDG_RUNTIME_DIR", runtime.Path().string().c_str(), 1);
    unsetenv("PIPEWIRE_REMOTE");
    unsetenv("PIPEWIRE_RUNTIME_DIR");
    unsetenv("JACK_DEFAULT_SERVER");
    {
        // The machine's own default server would answer the probe.
        jack_status_t status{};
        if (jack_client_t* other =
                jack_client_open("yav-library-check", JackNoStartServer, &status)) {
            jack_client_close(other);
            GTEST_SKIP() << "a default JACK server runs here";
        }
    }
    if (c.named) setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    ChildProcess probe;
    ChildProcess::Options o;
    o.capture_stdout = true;
    const bool started =
        probe.Start({YAV_LIBRARY_PROBE, "--system", c.system ? "libjack.so.0" : kAbsent,
                     "--pipewire", c.pipewire ? YAV_PIPEWIRE_LIBJACK : kAbsent, "list"},
                    o);
    unsetenv("JACK_DEFAULT_SERVER");
    ASSERT_TRUE(started);
    ASSERT_TRUE(probe.Wait(30s));
    probe.ReadFor(100ms);
    const std::string& out = probe.Output();
    EXPECT_TRUE(WIFEXITED(probe.ExitStatus()) && WEXITSTATUS(probe.ExitStatus()) == 0) << out;
    EXPECT_EQ(out.find("in: "), std::string::npos) << out;
    EXPECT_EQ(out.find("out: "), std::string::npos) << out;
    EXPECT_NE(out.find("\nlibrary: \n"), std::string::npos) << out;
    const std::string line = "yav_jack_library_probe: " + Expand(c.expected, socket, name);
    const size_t at = out.find(line);
    ASSERT_NE(at, std::string::npos) << out;
    const size_t end = out.find('\n', at);
    EXPECT_NE(out.substr(at, end - at).find("; the MIDI device lists are empty"), std::string::npos)
        << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;  // ours, library, linked
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, NoServer,
    testing::Values(
        Case{"NoLibraryNoSession", false, false, false, false,
             "no JACK library (libjack.so.0) is installed and no PipeWire session runs: install "
             "pipewire-jack"},
        Case{
            "NoLibraryInASession", false, false, true, false,
            "a PipeWire session runs ($S) but no JACK library is installed: install pipewire-jack"},
        Case{"PipeWiresAloneNoSession", false, true, false, false,
             "cannot reach the JACK server \"default\" nor a PipeWire session (none at $S): start "
             "jackd"},
        Case{"SystemsNoSession", true, false, false, false,
             "cannot reach the JACK server \"default\" nor a PipeWire session (none at $S): start "
             "jackd"},
        Case{
            "SystemsInASessionWithoutPipeWiresLibrary", true, false, true, false,
            "cannot reach the JACK server \"default\"; a PipeWire session runs ($S) but PipeWire's "
            "JACK library is not installed: install pipewire-jack"},
        Case{"BothInASessionThatDoesNotAnswer", true, true, true, false,
             "cannot reach the JACK server \"default\" nor PipeWire's JACK on its session at $S"},
        Case{"NamedServerInASession", true, true, true, true,
             "cannot reach the JACK server \"$N\" (JACK_DEFAULT_SERVER; PipeWire's JACK is not "
             "tried for a named server): start it (jackd -n $N"}),
    [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
