// The record of our thru connections: what a later process reads back from
// it, and what it refuses to touch.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "connection_record.h"

using yav::jack::Connection;
using yav::jack::ConnectionRecord;

namespace {

namespace fs = std::filesystem;

class ConnectionRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/yav-record-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("JACK_DEFAULT_SERVER", "record-test", 1);
        path_ = dir_ + "/yav-jack-record-test.connections";
        record_.UseServer();
    }
    void TearDown() override {
        unsetenv("JACK_DEFAULT_SERVER");
        fs::remove_all(dir_);
    }
    void Write(const std::string& text) {
        std::ofstream(path_, std::ios::binary) << text;
        chmod(path_.c_str(), 0600);
    }
    std::string Read() {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string dir_;
    std::string path_;
    ConnectionRecord record_;
};

// A pid that names no process: beyond the kernel's largest.
constexpr const char* kDeadPid = "2147483647";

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
    Write(dead + " 1 5 4 x:outy:in\n" +                         // valid, maker gone
          dead + " 1 18446744073709551615 7 x:outy:in\n" +     // lengths wrap round
          dead + " 1 99 4 x:outy:in\n" +                       // longer than the line
          dead + " 1 5 4 x:outy:in:and more\n" +               // more than the lengths
          "garbage\n" + dead + " 1 -1 10 x:outy:in\n" +        // negative length
          dead + " 1 3 3 a:ob:i");                              // no line end: still whole
    EXPECT_EQ(record_.TakeStale(),
              (std::vector<Connection>{{"x:out", "y:in"}, {"a:o", "b:i"}}));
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

}  // namespace
