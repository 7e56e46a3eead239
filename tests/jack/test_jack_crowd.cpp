// SPDX-License-Identifier: MIT
// Many programs of ours on one server at once: started together, each
// reaches the server and opens the ports it chose by name while the others
// register theirs; holding and churning connections while some are killed
// and some ended by SIGTERM, they leave no connection behind that no live
// program holds, and take none of the living's. Each test runs in a process
// of its own, on a server of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "jack_env.h"
#include "peer_client.h"

using namespace yav::test;

namespace {

testing::Environment* const env = testing::AddGlobalTestEnvironment(new JackEnvironment);

constexpr int kPrograms = 16;

std::vector<std::string> Numbered(const std::string& stem, int n) {
    std::vector<std::string> names;
    for (int k = 0; k < n; ++k) names.push_back(stem + std::to_string(k));
    return names;
}

std::string ClientOf(const std::string& port) { return port.substr(0, port.find(':')); }

// The peer's name sorts after the programs' own clients
// ("yav_jack_exit_probe", "yav_jack_exit_probe-01" ...), so that every port
// a program registers moves the peer's ports in the others' lists.
constexpr const char* kPeer = "yav_jack_exit_probe_peer";

// How the programs choose: with the winmm calls (one count, then names and
// opens), or through the toolkit, whose name queries and opens count again.
class StartedTogether : public testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Crowd, StartedTogether, testing::Values("pick", "pick-toolkit"),
                         [](const testing::TestParamInfo<const char*>& way) {
                             return std::string(way.param) == "pick" ? "ByWinmmCalls"
                                                                     : "ByTheToolkit";
                         });

TEST_P(StartedTogether, EachReachesTheServerAndOpensWhatItChose) {
    PeerClient peer;
    ASSERT_TRUE(peer.Open(kPeer, Numbered("src", kPrograms), Numbered("dst", kPrograms)));
    const std::string prefix = std::string(kPeer) + ":";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<ChildProcess> programs(kPrograms);
        for (int k = 0; k < kPrograms; ++k) {
            ChildProcess::Options o;
            o.feed_stdin = true;
            o.capture_stdout = true;
            ASSERT_TRUE(
                programs[k].Start({YAV_EXIT_PROBE, GetParam(), prefix + "src" + std::to_string(k),
                                   prefix + "dst" + std::to_string(k)},
                                  o));
        }
        for (auto& p : programs) {
            EXPECT_TRUE(p.ReadUntil("joined", 60s)) << p.Output();
            EXPECT_EQ(p.Output().find("cannot reach"), std::string::npos) << p.Output();
        }
        // Each source is joined to its own sink and to one program's input;
        // that program's output feeds the sink: nothing else. The joins show
        // to the observer a little after the programs saw them made (on
        // PipeWire's JACK later still): wait until it sees them all.
        EXPECT_TRUE(Eventually([&] {
            for (int k = 0; k < kPrograms; ++k) {
                if (Server().Connections(prefix + "src" + std::to_string(k)).size() != 2 ||
                    Server().Connections(prefix + "dst" + std::to_string(k)).size() != 2)
                    return false;
            }
            return true;
        }));
        for (int k = 0; k < kPrograms; ++k) {
            const std::string src = prefix + "src" + std::to_string(k);
            const std::string dst = prefix + "dst" + std::to_string(k);
            const auto from = Server().Connections(src);
            const auto to = Server().Connections(dst);
            ASSERT_EQ(from.size(), 2u) << src;
            ASSERT_EQ(to.size(), 2u) << dst;
            // The end that is not the peer's own pair.
            auto other = [](const std::vector<std::string>& ends, const std::string& pair) {
                return ends[0] == pair ? ends[1] : ends[0];
            };
            EXPECT_TRUE(from[0] == dst || from[1] == dst) << src;
            EXPECT_TRUE(to[0] == src || to[1] == src) << dst;
            EXPECT_NE(ClientOf(other(from, dst)), kPeer);
            EXPECT_EQ(ClientOf(other(from, dst)), ClientOf(other(to, src)))
                << other(from, dst) << " and " << other(to, src);
        }
        for (auto& p : programs) p.Write("\n");
        for (auto& p : programs) {
            ASSERT_TRUE(p.Wait(30s));
            EXPECT_TRUE(WIFEXITED(p.ExitStatus()) && WEXITSTATUS(p.ExitStatus()) == 0)
                << p.ExitStatus() << p.Output();
        }
        for (int k = 0; k < kPrograms; ++k) {
            const std::string src = prefix + "src" + std::to_string(k);
            EXPECT_TRUE(Eventually([&] { return Server().Connections(src).empty(); }, 10s)) << src;
        }
    }
}

TEST(Crowd, AStormOfKilledProgramsLeavesOnlyTheLivingsConnections) {
    PeerClient peer;
    ASSERT_TRUE(
        peer.Open("yav-storm", Numbered("src", 2 * kPrograms), Numbered("dst", 2 * kPrograms)));
    auto pair = [](int j) {
        return std::pair<std::string, std::string>{"yav-storm:src" + std::to_string(j),
                                                   "yav-storm:dst" + std::to_string(j)};
    };
    // Program k holds pair 2k and churns pair 2k + 1.
    std::vector<ChildProcess> programs(kPrograms);
    for (int k = 0; k < kPrograms; ++k) {
        ChildProcess::Options o;
        o.feed_stdin = true;
        o.capture_stdout = true;
        const auto held = pair(2 * k);
        const auto churned = pair(2 * k + 1);
        ASSERT_TRUE(programs[k].Start(
            {YAV_EXIT_PROBE, "storm", held.first, held.second, churned.first, churned.second}, o));
    }
    for (auto& p : programs) ASSERT_TRUE(p.ReadUntil("joined", 60s)) << p.Output();

    // Half killed outright, a quarter ended by SIGTERM, at random moments
    // over ten seconds; the rest live on.
    std::mt19937 random(std::random_device{}());
    std::vector<int> order(kPrograms);
    for (int k = 0; k < kPrograms; ++k) order[k] = k;
    std::shuffle(order.begin(), order.end(), random);
    struct Blow {
        std::chrono::milliseconds at;
        int program;
        int signal;
    };
    std::vector<Blow> blows;
    std::uniform_int_distribution<int> when(0, 10000);
    for (int i = 0; i < kPrograms * 3 / 4; ++i) {
        blows.push_back({std::chrono::milliseconds(when(random)), order[i],
                         i < kPrograms / 2 ? SIGKILL : SIGTERM});
    }
    std::sort(blows.begin(), blows.end(), [](const Blow& a, const Blow& b) { return a.at < b.at; });
    const auto start = std::chrono::steady_clock::now();
    for (const Blow& b : blows) {
        std::this_thread::sleep_until(start + b.at);
        programs[b.program].Signal(b.signal);
    }
    std::vector<bool> alive(kPrograms, true);
    for (const Blow& b : blows) {
        auto& p = programs[b.program];
        ASSERT_TRUE(p.Wait(30s)) << "program " << b.program << " outlived signal " << b.signal;
        EXPECT_TRUE(WIFSIGNALED(p.ExitStatus()) && WTERMSIG(p.ExitStatus()) == b.signal)
            << p.ExitStatus() << p.Output();
        alive[b.program] = false;
    }
    for (auto& p : programs) {
        EXPECT_EQ(p.Output().find("cannot use"), std::string::npos) << p.Output();
    }

    // One more program reaches the server and clears what the killed left.
    ChildProcess next;
    ChildProcess::Options o;
    o.capture_stdout = true;
    ASSERT_TRUE(next.Start({YAV_EXIT_PROBE, "list"}, o));
    ASSERT_TRUE(next.Wait(60s));
    for (int k = 0; k < kPrograms; ++k) {
        const auto held = pair(2 * k);
        const auto churned = pair(2 * k + 1);
        if (alive[k]) {
            EXPECT_TRUE(Server().Connected(held.first, held.second))
                << "a living program's, lost: " << k;
        } else {
            EXPECT_TRUE(
                Eventually([&] { return !Server().Connected(held.first, held.second); }, 10s))
                << "stray: " << held.first;
            EXPECT_TRUE(
                Eventually([&] { return !Server().Connected(churned.first, churned.second); }, 10s))
                << "stray: " << churned.first;
        }
    }
    // The living end as asked and take theirs along.
    for (int k = 0; k < kPrograms; ++k) {
        if (alive[k]) programs[k].Write("\n");
    }
    for (int k = 0; k < kPrograms; ++k) {
        if (!alive[k]) continue;
        ASSERT_TRUE(programs[k].Wait(30s));
        EXPECT_TRUE(WIFEXITED(programs[k].ExitStatus()) &&
                    WEXITSTATUS(programs[k].ExitStatus()) == 0)
            << programs[k].ExitStatus() << programs[k].Output();
    }
    for (int j = 0; j < 2 * kPrograms; ++j) {
        const auto p = pair(j);
        EXPECT_TRUE(Eventually([&] { return Server().Connections(p.first).empty(); }, 5s))
            << p.first;
    }
}

// Waiting on a busy server is no waiting on a stopped one: a program that
// opens while its server is stopped still gives up within the bound and
// says so.
TEST(Crowd, AStoppedServerIsStillGivenUp) {
    if (!TestsOwnServer())
        GTEST_SKIP() << "stops its server with SIGSTOP: needs a jackd of its own";
    Server().Signal(SIGSTOP);
    ChildProcess program;
    ChildProcess::Options o;
    o.capture_stdout = true;
    ASSERT_TRUE(program.Start({YAV_EXIT_PROBE, "list"}, o));
    const bool ended = program.Wait(15s);
    Server().Signal(SIGCONT);
    ASSERT_TRUE(ended);
    program.ReadFor(100ms);
    EXPECT_NE(program.Output().find("cannot reach the JACK server"), std::string::npos)
        << program.Output();
}

}  // namespace
