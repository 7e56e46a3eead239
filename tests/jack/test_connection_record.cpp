// SPDX-License-Identifier: MIT
// The record of our thru connections: what a later process reads back from
// it, and what it refuses to touch.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "connection_record.h"
#include "temp_folder.h"

using yav::jack::Connection;
using yav::jack::ConnectionRecord;
using yav::jack::record_step_hook;

namespace {

namespace fs = std::filesystem;

class ConnectionRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.Made());
        dir_ = folder_.Path().string();
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("JACK_DEFAULT_SERVER", "record-test", 1);
        path_ = dir_ + "/yav-jack-record-test.connections";
        record_.UseServer();
    }
    void TearDown() override { unsetenv("JACK_DEFAULT_SERVER"); }
    void Write(const std::string& text) {
        std::ofstream(path_, std::ios::binary) << text;
        chmod(path_.c_str(), 0600);
    }
    std::string Read() {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    yav::test::TempFolder folder_{"yav-record"};
    std::string dir_;
    std::string path_;
    ConnectionRecord record_;
};

// A pid that names no process: beyond the kernel's largest.
constexpr const char* kDeadPid = "2147483647";

// TakeStale is expected to return the calling process's own entries too, although their maker is
// alive. It also takes them out of the record, so the second call finds nothing.
TEST_F(ConnectionRecordTest, OwnConnectionsComeBackAndOnlyRecordedOnes) {
    record_.Add({"a:out", "b:in"});
    record_.Add({"c:out", "d:in"});
    record_.Remove({"a:out", "b:in"});
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(record_.TakeStale(), (std::vector<Connection>{{"c:out", "d:in"}}));
    EXPECT_TRUE(record_.TakeStale().empty());
}

TEST_F(ConnectionRecordTest, MalformedLinesAreDroppedNotObeyed) {
    const std::string dead = kDeadPid;
    // The third and fourth fields are the lengths of the two names, which follow with nothing
    // between them: 5 and 4 split "x:outy:in" into "x:out" and "y:in". Two of the bad lines would
    // pass a check of the sum alone: 18446744073709551615 + 7 wraps to 6 in 64 bits, less than the
    // 9 bytes there, and -1 + 10 is exactly 9. Each length has to be checked by itself.
    Write(dead + " 1 5 4 x:outy:in\n" +                     // valid, maker gone
          dead + " 1 18446744073709551615 7 x:outy:in\n" +  // lengths wrap round
          dead + " 1 99 4 x:outy:in\n" +                    // longer than the line
          dead + " 1 5 4 x:outy:in:and more\n" +            // more than the lengths
          "garbage\n" + dead + " 1 -1 10 x:outy:in\n" +     // negative length
          dead + " 1 3 3 a:ob:i");                          // no line end: still whole
    EXPECT_EQ(record_.TakeStale(), (std::vector<Connection>{{"x:out", "y:in"}, {"a:o", "b:i"}}));
    // Read gives an empty string for a missing file as well as for an empty one, so this holds
    // whether the record was emptied or removed.
    EXPECT_EQ(Read(), "");
}

TEST_F(ConnectionRecordTest, ALinkPlantedAtTheRecordIsNotFollowed) {
    const std::string target = dir_ + "/elsewhere";
    std::ofstream(target) << "untouched\n";
    ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
    record_.Add({"a:out", "b:in"});
    EXPECT_TRUE(record_.TakeStale().empty());
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "untouched\n");
}

TEST_F(ConnectionRecordTest, ARecordThatIsNotAPlainFileIsLeftAlone) {
    // A FIFO would keep the reader waiting for ever.
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    record_.Add({"a:out", "b:in"});
    EXPECT_TRUE(record_.TakeStale().empty());
}

// The step at which a forked writer kills itself.
const char* kill_at = nullptr;
// SIGKILL cannot be caught and runs no destructors or exit handlers, so the files stay just as
// they were at that step. kill_at must be set before the fork, for the child to inherit it, and
// before the hook is installed, as strcmp may not be given null.
void KillAtStep(const char* step) {
    if (std::strcmp(step, kill_at) == 0) raise(SIGKILL);
}

// Runs `body` in a child process that holds its own record object; returns
// the child's wait status.
template <class Body>
int InChild(Body&& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        ConnectionRecord r;
        r.UseServer();
        body(r);
        // _exit skips the exit handlers and stream buffers copied from the parent. A body that
        // runs to its end gives a wait status of 0, one killed on the way a status that names the
        // signal.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// A live process of another id holding an entry until it is ended.
class Holder {
public:
    explicit Holder(const Connection& c, const std::string& server = {}) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            ConnectionRecord r;
            r.UseServer(server);
            r.Add(c);
            if (write(fds[1], "x", 1) != 1) _exit(1);
            pause();
            _exit(0);
        }
        char byte;
        close(fds[1]);
        if (read(fds[0], &byte, 1) != 1) pid_ = -1;
        close(fds[0]);
    }
    ~Holder() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// The connections the file names, in its order, whoever made them.
std::vector<std::string> Sinks(const std::string& text) {
    std::vector<std::string> sinks;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = text.substr(at, end - at);
        // What follows the last colon is the second name without its client: a line ending in
        // "h:outh:held" gives "held". Text after the last line end is not counted.
        sinks.push_back(line.substr(line.rfind(':') + 1));
    }
    return sinks;
}

TEST_F(ConnectionRecordTest, AWriterKilledAtAnyStepLeavesTheOldContentOrTheNew) {
    struct Case {
        const char* step;
        bool new_content;
    };
    // Adding to a record that holds another live program's entry.
    auto holder = std::make_unique<Holder>(Connection{"h:out", "h:held"});
    ASSERT_TRUE(holder->Running());
    for (const Case c :
         {Case{"locked", false}, Case{"read", false}, Case{"created", false},
          Case{"half-written", false}, Case{"written", false}, Case{"renamed", true}}) {
        SCOPED_TRACE(c.step);
        kill_at = c.step;
        const int status = InChild([](ConnectionRecord& r) {
            // Set in the child alone, so the parent's own calls on record_ below run through every
            // step unharmed.
            record_step_hook = &KillAtStep;
            r.Add({"c:out", "c:added"});
        });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_EQ(Sinks(Read()), c.new_content ? (std::vector<std::string>{"held", "added"})
                                               : (std::vector<std::string>{"held"}));
        // The lock died with the writer: the next change goes through, and
        // the dead writer's entry is taken as stale.
        const auto stale = record_.TakeStale();
        // After "renamed" the dead child's entry is in the file and comes back here; after the
        // earlier steps it never got there. The holder is alive, so its entry must stay, and each
        // round starts again from "held" alone.
        EXPECT_EQ(stale.size(), c.new_content ? 1u : 0u);
        EXPECT_EQ(Sinks(Read()), (std::vector<std::string>{"held"}));
    }
    holder.reset();
    EXPECT_EQ(record_.TakeStale(), (std::vector<Connection>{{"h:out", "h:held"}}));

    // Taking out the last entry, which removes the file.
    for (const Case c : {Case{"locked", false}, Case{"read", false}, Case{"removed", true}}) {
        SCOPED_TRACE(c.step);
        kill_at = c.step;
        const int status = InChild([](ConnectionRecord& r) {
            // Added before the hook is set, because Add passes through "locked" and "read" as
            // well: with the hook in place the child would die there, before it had an entry to
            // remove.
            r.Add({"c:out", "c:only"});
            record_step_hook = &KillAtStep;
            r.Remove({"c:out", "c:only"});
        });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_EQ(fs::exists(path_), !c.new_content);
        if (!c.new_content) {
            EXPECT_EQ(Sinks(Read()), (std::vector<std::string>{"only"}));
        }
        record_.Add({"a:out", "b:in"});
        // Only the last entry is looked at, as the dead child's may still stand before it: the
        // file names "only" and "in" after the first two steps, and just "in" after "removed".
        // Remove then takes out ours and TakeStale the dead one's, which must leave no file.
        EXPECT_EQ(Sinks(Read()).back(), "in");
        record_.Remove({"a:out", "b:in"});
        record_.TakeStale();
        EXPECT_FALSE(fs::exists(path_));
    }
}

TEST_F(ConnectionRecordTest, TheFilesGoWithTheLastEntry) {
    record_.Intend({"a:out", "b:in"});
    record_.Confirm({"a:out", "b:in"});
    EXPECT_TRUE(fs::exists(path_));
    record_.Remove({"a:out", "b:in"});
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_FALSE(fs::exists(path_ + ".lock"));
    EXPECT_FALSE(fs::exists(path_ + ".new"));
    // A look at a record that holds nothing leaves nothing either: every
    // program does one as its client opens.
    EXPECT_TRUE(record_.TakeStale().empty());
    record_.Remove({"a:out", "b:in"});
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_FALSE(fs::exists(path_ + ".lock"));
}

// Entries belong to the run of the server they were made on: after a
// restart under the same name, the old run's are dropped, never applied to
// a connection that someone made anew between the same ports.
TEST_F(ConnectionRecordTest, EntriesOfAnotherRunOfTheServerAreDroppedUnapplied) {
    struct Case {
        const char* name;
        const char* made_on;  // the instance the entries were made on
        const char* now;      // the instance of the server now
        bool applied;
    };
    for (const Case c :
         {Case{"same run", "41.7", "41.7", true}, Case{"restarted", "41.7", "52.9", false},
          Case{"same id, started anew", "41.7", "41.8", false},
          Case{"run not told now", "41.7", "", true},
          Case{"run not told then", "", "52.9", true}}) {
        SCOPED_TRACE(c.name);
        const std::string made_on = c.made_on;
        // One by a program that has ended, one by this one's earlier client.
        ASSERT_EQ(InChild([&](ConnectionRecord& r) {
                      r.UseServer(made_on);
                      r.Add({"x:out", "y:in"});
                  }),
                  0);
        record_.UseServer(made_on);
        record_.Intend({"a:out", "b:in"});
        record_.UseServer(c.now);
        const auto stale = record_.TakeStale();
        EXPECT_EQ(stale, c.applied ? (std::vector<Connection>{{"x:out", "y:in"}, {"a:out", "b:in"}})
                                   : std::vector<Connection>{});
        EXPECT_FALSE(fs::exists(path_));
        EXPECT_FALSE(fs::exists(path_ + ".lock"));
    }
    // A live maker's entry of an earlier run goes too: its connection went
    // with that run.
    Holder holder({"h:out", "h:held"}, "41.7");
    ASSERT_TRUE(holder.Running());
    EXPECT_EQ(Sinks(Read()), (std::vector<std::string>{"held"}));
    record_.UseServer("52.9");
    EXPECT_TRUE(record_.TakeStale().empty());
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(ConnectionRecordTest, AnIntendedEntryOfAnEndedMakerIsStaleToo) {
    // The child ends between Intend and Confirm, when it may or may not have made the connection,
    // so a later process has to hear of it.
    ASSERT_EQ(InChild([](ConnectionRecord& r) { r.Intend({"x:out", "y:in"}); }), 0);
    EXPECT_EQ(record_.TakeStale(), (std::vector<Connection>{{"x:out", "y:in"}}));
}

TEST_F(ConnectionRecordTest, AnEndedMakerNotYetWaitedForIsStale) {
    // Forked by hand, because InChild waits for its child and would reap it. A zombie still has
    // its pid, so a test of whether the pid exists would take this maker for a live one.
    const pid_t pid = fork();
    if (pid == 0) {
        ConnectionRecord r;
        r.UseServer();
        r.Add({"z:out", "z:in"});
        _exit(0);
    }
    // A zombie until reaped below.
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    bool zombie = false;
    for (int i = 0; i < 1000 && !zombie; ++i) {
        std::ifstream in(stat);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The state letter follows the program's name in parentheses. The name may itself contain
        // ")", so the last one is looked for.
        const size_t close = text.rfind(')');
        zombie = close != std::string::npos && text.compare(close, 4, ") Z ") == 0;
        if (!zombie) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(zombie);
    EXPECT_EQ(record_.TakeStale(), (std::vector<Connection>{{"z:out", "z:in"}}));
    waitpid(pid, nullptr, 0);
}

TEST_F(ConnectionRecordTest, AnUnusableRecordIsNamedOnceAndLeftAlone) {
    struct Case {
        const char* name;
        void (*plant)(const std::string& path, const std::string& dir);
        const char* reason;
    };
    const Case cases[] = {
        {"hard link",
         [](const std::string& path, const std::string& dir) {
             std::ofstream(dir + "/other") << "untouched\n";
             chmod((dir + "/other").c_str(), 0600);
             ASSERT_EQ(link((dir + "/other").c_str(), path.c_str()), 0);
         },
         "more than one link"},
        {"folder", [](const std::string& path, const std::string&) { fs::create_directory(path); },
         "not a plain file"},
        {"fifo", [](const std::string& path, const std::string&) { mkfifo(path.c_str(), 0600); },
         "not a plain file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant(path_, dir_);
        // A new object for each case: the message is expected once from each object, although
        // three calls on it meet the same unusable file.
        ConnectionRecord record;
        record.UseServer();
        testing::internal::CaptureStderr();
        record.Add({"a:out", "b:in"});
        record.Add({"a:out", "b:in"});
        EXPECT_TRUE(record.TakeStale().empty());
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_NE(told.find(path_), std::string::npos) << told;
        EXPECT_NE(told.find(c.reason), std::string::npos) << told;
        // Equal first and last positions mean one occurrence. They would be equal for none as
        // well, which the check for path_ above rules out.
        EXPECT_EQ(told.find(path_), told.rfind(path_)) << "named once: " << told;
        fs::remove_all(path_);
    }
    std::ifstream in(dir_ + "/other");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "untouched\n");
}

// Programs changing the record at once, the file coming and going as it
// empties: none gives up on it, and nobody's entry is lost.
TEST_F(ConnectionRecordTest, WritersAtOnceLoseNoEntryAndNeverGiveUp) {
    constexpr int kWriters = 8;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    std::vector<pid_t> writers;
    for (int k = 0; k < kWriters; ++k) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(report[0]);
            // Messages and the "+" marks share one pipe. A writer sends its mark after its last
            // change, so once all the marks are in, whatever it said before is in too.
            dup2(report[1], 2);  // what it would say on standard error
            ConnectionRecord r;
            r.UseServer();
            const std::string me = std::to_string(k);
            for (int i = 0; i < 300; ++i) {
                r.Intend({"w:out", "w:churn" + me});
                r.Confirm({"w:out", "w:churn" + me});
                r.Remove({"w:out", "w:churn" + me});
            }
            r.Add({"w:out", "w:held" + me});
            if (write(report[1], "+", 1) != 1) _exit(1);
            pause();
            _exit(0);
        }
        writers.push_back(pid);
    }
    // Otherwise the parent's own copy would keep the pipe open, and the read below would not see
    // its end even if every writer had died.
    close(report[1]);
    std::string said;
    char c;
    while (std::count(said.begin(), said.end(), '+') < kWriters && read(report[0], &c, 1) == 1)
        said += c;
    std::vector<std::string> sinks = Sinks(Read());
    // The entries stand in the order in which the writers finished. Sorting as text matches the
    // expected list only up to ten writers: "held10" would come before "held2".
    std::sort(sinks.begin(), sinks.end());
    std::vector<std::string> expected;
    for (int k = 0; k < kWriters; ++k) expected.push_back("held" + std::to_string(k));
    EXPECT_EQ(sinks, expected);
    for (pid_t pid : writers) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(report[0]);
    said.erase(std::remove(said.begin(), said.end(), '+'), said.end());
    EXPECT_EQ(said, "");
}

}  // namespace
