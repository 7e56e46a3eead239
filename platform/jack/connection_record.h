// SPDX-License-Identifier: MIT
// The thru connections this process made, written down in a file of the
// user's runtime folder, one file per JACK server. Connections between other
// clients' ports outlive their maker; when a process ends without removing
// its own (SIGKILL, a crash), the next process that opens a client on that
// server finds them here and removes those whose maker no longer exists.
//
// A connection is written down as intended before it is made, and confirmed
// (or struck out) once the server has answered, so that no moment exists
// where a connection stands that the file does not name. The cleaner treats
// both alike: a dead maker's connection goes, if it exists.
//
// Locking: each change holds an flock on a lock file beside the record
// (`<record>.lock`), reads the record, writes the new content to
// `<record>.new` and renames it over the record, so a writer killed at any
// instant leaves the old content or the new, never a mix or nothing. The
// record goes when its last entry does, and the lock file with it. Within a
// process callers hold the API mutex.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace yav::jack {

using Connection = std::pair<std::string, std::string>;  // source, sink

// For tests only: when set, called at each named step of a change to the
// record ("locked", "read", "created", "half-written", "written", "renamed",
// "removed"), so that a test can end the process there.
using RecordStepHook = void (*)(const char* step);
extern RecordStepHook record_step_hook;

class ConnectionRecord {
public:
    // The file for the server that a client opened now talks to.
    void UseServer();

    // Before the connection is made, and after the server said yes.
    void Intend(const Connection& c);
    void Confirm(const Connection& c);
    // Written down as made (an earlier client's, handed on).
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
        bool confirmed;
        Connection connection;
    };
    // Runs `edit` on the file's entries under the lock; when it answers
    // true, the entries replace the file's.
    template <class EditFn>
    void Edit(EditFn&& edit);
    // Names the unusable record on standard error, once, and stops using it.
    void Refuse(const std::string& why);

    std::string path_;
    std::string refused_;  // the path given up on
};

}  // namespace yav::jack
