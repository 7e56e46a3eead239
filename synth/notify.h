// SPDX-License-Identifier: MIT
// Telling a service manager how the service stands, as systemd's sd_notify
// does for a unit of Type=notify, without linking libsystemd: each message
// is one datagram ("READY=1", "STOPPING=1", "STATUS=...", lines joined by
// newlines) to the AF_UNIX socket the manager names in NOTIFY_SOCKET. A
// name that starts with '@' is in the abstract namespace (the '@' stands for
// the leading zero byte). Not run under a manager, nothing is sent.
#pragma once

#include <string>

namespace yav::sfsynth {

// Sends `state` to the socket named as NOTIFY_SOCKET names it. True once
// sent; false with the reason in `why` when the name is not a socket's
// (empty, relative, too long) or the send failed.
bool SendServiceNotice(const std::string& socket_name, const std::string& state, std::string& why);

// Sends `state` to the socket in NOTIFY_SOCKET, if that is set, and says on
// standard error why it could not, if it could not: the service manager
// would then take the service for one that never started.
void TellServiceManager(const std::string& state);

}  // namespace yav::sfsynth
