// SPDX-License-Identifier: MIT
// The service manager's end of NOTIFY_SOCKET, for tests of a program's
// notices (READY=1, STOPPING=1): an AF_UNIX datagram socket bound under a
// private name, a path in a folder of the test's or an abstract name, and
// each datagram received as one message.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>

namespace yav::test {

class NotifySocket {
public:
    // `name` as NOTIFY_SOCKET gives it: "/path" or "@abstract".
    explicit NotifySocket(const std::string& name) : name_(name) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (name.empty() || name.size() >= sizeof(address.sun_path)) return;
        std::memcpy(address.sun_path, name.data(), name.size());
        if (name[0] == '@') address.sun_path[0] = '\0';
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~NotifySocket() {
        if (fd_ < 0) return;
        close(fd_);
        if (name_[0] == '/') unlink(name_.c_str());
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool Bound() const { return fd_ >= 0; }
    const std::string& Name() const { return name_; }

    // The next message, or "(none)" if none came within the timeout.
    std::string Receive(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        if (fd_ < 0 || poll(&p, 1, static_cast<int>(timeout.count())) != 1) return "(none)";
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
        return n < 0 ? "(none)" : std::string(buffer, static_cast<size_t>(n));
    }

private:
    std::string name_;
    int fd_ = -1;
};

}  // namespace yav::test
