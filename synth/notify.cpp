// SPDX-License-Identifier: MIT
#include "notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace yav::sfsynth {

// Sends one datagram to a Unix socket and hands any failure back as text. TellServiceManager takes
// the socket's name from the environment and passes it to SendServiceNotice, which checks the
// name, builds the address, and opens and closes a socket for each message. Nothing is kept
// between calls, so a failed send leaves nothing to undo.
bool SendServiceNotice(const std::string& socket_name, const std::string& state, std::string& why) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const bool abstract = !socket_name.empty() && socket_name[0] == '@';
    if (socket_name.empty() || (!abstract && socket_name[0] != '/')) {
        why = "\"" + socket_name + "\" names no socket (an absolute path or @name)";
        return false;
    }
    // An abstract name is exactly as long as given; a path ends at its zero.
    if (socket_name.size() + (abstract ? 0 : 1) > sizeof(address.sun_path)) {
        why = "the socket name " + socket_name + " is too long";
        return false;
    }
    std::memcpy(address.sun_path, socket_name.data(), socket_name.size());
    if (abstract) address.sun_path[0] = '\0';
    // The length tells the kernel where an abstract name ends: "@abc" counts its 4 bytes past the
    // offset of sun_path, and zeros counted beyond them would make it another name.
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_name.size());

    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::string("no socket: ") + std::strerror(errno);
        return false;
    }
    const ssize_t sent = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), length);
    // close may overwrite errno, so the send's own error is kept first.
    const int error = errno;
    close(fd);
    if (sent != static_cast<ssize_t>(state.size())) {
        why = socket_name + ": " + (sent < 0 ? std::strerror(error) : "sent in part");
        return false;
    }
    return true;
}

void TellServiceManager(const std::string& state) {
    const char* socket_name = std::getenv("NOTIFY_SOCKET");
    if (socket_name == nullptr) return;
    std::string why;
    if (!SendServiceNotice(socket_name, state, why)) {
        std::string first = state.substr(0, state.find('\n'));
        std::fprintf(stderr, "yav_sfsynth: could not tell the service manager %s: %s\n",
                     first.c_str(), why.c_str());
    }
}

}  // namespace yav::sfsynth
