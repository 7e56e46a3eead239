// The thru connections this process made, written down in a file of the
// user's runtime folder, one file per JACK server. Connections between other
// clients' ports outlive their maker; when a process ends without removing
// its own (SIGKILL, a crash), the next process that opens a client on that
// server finds them here and removes those whose maker no longer exists.
//
// Locking: each call holds an flock on the file for its read and rewrite,
// so processes never interleave; within a process callers hold the API mutex.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace yav::jack {

using Connection = std::pair<std::string, std::string>;  // source, sink

class ConnectionRecord {
public:
    // The file for the server that a client opened now talks to.
    void UseServer();

    void Add(const Connection& c);
    void Remove(const Connection& c);
    // Takes out of the file the connections whose maker has ended, and this
    // process's own: called as a client opens, when it holds none, so those
    // are an earlier client's, lost with its server.
    std::vector<Connection> TakeStale();

private:
    struct Entry {
        long pid;
        unsigned long long start;  // the process's start time, against reused ids
        Connection connection;
    };
    // Runs `edit` on the file's entries under its lock and writes them back.
    template <class Edit>
    void Edit(Edit&& edit);

    std::string path_;
};

}  // namespace yav::jack
