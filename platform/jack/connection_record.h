// SPDX-License-Identifier: MIT
// The thru connections this process made, written down in a file of the
// user's runtime folder, one file per JACK server. Connections between other
// clients' ports outlive their maker; when a process ends without removing
// its own (SIGKILL, a crash), the next process that opens a client on that
// server finds them here and removes those whose maker no longer exists.
//
// Each entry names the server instance it was made on (ServerInstance):
// a server started again under the same name has none of the old one's
// connections, and a connection that a user makes there between the same two
// ports is not the old entry's to remove. Entries of another instance are
// dropped unapplied.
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
    // The file for the server that a client opened now talks to, and that
    // server's instance (empty when it cannot be told: such entries, and
    // every entry while it is so, count as the current instance's).
    void UseServer(const std::string& instance = {});

    // Before the connection is made, and after the server said yes.
    void Intend(const Connection& c);
    void Confirm(const Connection& c);
    // Written down as made (an earlier client's, handed on).
    void Add(const Connection& c);
    void Remove(const Connection& c);
    // Takes out of the file the connections whose maker has ended, and this
    // process's own: called as a client opens, when it holds none, so those
    // are an earlier client's, lost with its server. Those made on another
    // instance of the server are dropped and not returned.
    std::vector<Connection> TakeStale();

private:
    struct Entry {
        long pid;
        unsigned long long start;  // the process's start time, against reused ids
        bool confirmed;
        std::string server;  // the instance it was made on, or empty
        Connection connection;
    };
    // Runs `edit` on the file's entries under the lock; when it answers
    // true, the entries replace the file's.
    template <class EditFn>
    void Edit(EditFn&& edit);
    // The steps of an edit, under the lock. Read: the file's entries (none
    // when there is no file); false once the record is refused.
    bool Read(std::vector<Entry>& entries, bool& existed);
    static std::string Format(const std::vector<Entry>& entries);
    // The record's content replaced whole: written beside it, then renamed
    // over it.
    void Replace(const std::string& text);
    // Names the unusable record on standard error, once, and stops using it.
    void Refuse(const std::string& why);

    std::string path_;
    std::string server_;   // the current instance, or empty
    std::string refused_;  // the path given up on
};

// What tells one run of the server from another under the same name: the
// process that serves `socket_pid` (the listener of the server's socket) and
// its start time. jackd makes its socket itself, and so does a PipeWire that
// was not started through socket activation; a restart is always a new
// process, and the start time tells a reused process id apart. (Nothing the
// server itself reports serves: jackd's frame counter and port ids start
// again from the same values, and jackd keeps its metadata across runs.)
// Empty when it cannot be told.
std::string ServerInstance(long socket_pid);

}  // namespace yav::jack
