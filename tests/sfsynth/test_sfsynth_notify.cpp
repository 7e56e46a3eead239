// SPDX-License-Identifier: MIT
// yav_sfsynth's notices to a service manager reach the socket that
// NOTIFY_SOCKET names, path or abstract, as exactly the datagram given; a
// name that is no socket's is refused with its reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "notify.h"
#include "notify_socket.h"
#include "temp_folder.h"

using namespace std::chrono_literals;
using yav::sfsynth::SendServiceNotice;
using yav::test::NotifySocket;

TEST(ServiceNotice, ArrivesAsOneDatagramAtAPathOrAnAbstractName) {
    yav::test::TempFolder folder("test_sfsynth_notify");
    ASSERT_TRUE(folder.Made());
    const std::string pid = std::to_string(getpid());
    // Abstract names live outside the file system, so the temporary folder cannot keep them apart
    // between test runs going on at once; the process id does.
    for (const std::string& name :
         {(folder.Path() / "notify").string(), "@yav-test-notify-" + pid}) {
        SCOPED_TRACE(name);
        NotifySocket manager(name);
        ASSERT_TRUE(manager.Bound());
        for (const char* state :
             {"READY=1\nSTATUS=2 of 3 SoundFont devices served", "STOPPING=1"}) {
            std::string why;
            EXPECT_TRUE(SendServiceNotice(name, state, why)) << why;
            // Both states go through one socket, so a first notice split in two or sent twice
            // would turn up here in place of the second.
            EXPECT_EQ(manager.Receive(10s), state);
        }
    }
}

TEST(ServiceNotice, ANameThatIsNoSocketIsRefusedWithItsReason) {
    yav::test::TempFolder folder("test_sfsynth_notify");
    ASSERT_TRUE(folder.Made());
    // The first two names begin with neither a slash nor @. The third has 201 characters, and a
    // Linux socket address holds 108 bytes. The last two are well formed but nobody is bound
    // there: a missing path gives ENOENT, an abstract name ECONNREFUSED.
    const struct {
        std::string name;
        std::string reason;
    } cases[] = {
        {"", "names no socket"},
        {"run/notify", "names no socket"},
        {"/" + std::string(200, 'n'), "too long"},
        {(folder.Path() / "nobody-here").string(), "No such file or directory"},
        {"@yav-test-notify-nobody-" + std::to_string(getpid()), "Connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_FALSE(SendServiceNotice(c.name, "READY=1", why));
        // The reason may stand anywhere in the message.
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}
