// SPDX-License-Identifier: MIT
// The JACK client's life: opened on first use, let go of after the server
// went away, closed at exit; the requests made to the server through it, and
// what it answers about the graph (the device lists among them).
//
// Owns: the client and its generation, our ports' name prefix, the buffer
// sizes read from it, the exiting mark, a client that could not be closed,
// the lost mark and the bounded request thread.
//
// Locking: every member runs with the API mutex held, except `lost`, an
// atomic that the process side (the shutdown notice, Quiesce) sets too. The
// request thread's own mutex is taken inside, never held across a request.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "requests.h"
#include "yav/platform.h"

namespace yav::jack {

struct Port;

class Client {
public:
    Client();

    bool Opened() const { return client_ != nullptr; }
    bool Exiting() const { return exiting_; }
    void SetExiting() { exiting_ = true; }
    bool Abandoned() const { return abandoned_ != nullptr; }
    // Closes the client that was abandoned; false when the server still stalls.
    bool CloseAbandoned();
    // Opens and activates a client whose process thread calls `process` and
    // whose shutdown notice calls `shutdown`, both with `arg`; null without a
    // server, which is then told once.
    jack_client_t* Open(JackProcessCallback process, JackInfoShutdownCallback shutdown, void* arg);
    // Whether another run of the server answers at its name now: the client
    // was of an earlier one, and libjack crashes closing it then.
    bool Replaced() const;
    // Lets go of the client (clearing the lost mark): null when there was none.
    jack_client_t* Release();
    // One line on standard error: we gave up the client, and why (`why`
    // unless a request of ours went unanswered).
    void TellGivenUp(const std::string& why) const;
    // Closes a client, within the bound; false when the server stalls.
    bool Close(jack_client_t* c);
    // A client that could not be closed because the server stalled: no new
    // client opens while it lives, so that one process callback runs at most.
    void Abandon(jack_client_t* c) { abandoned_ = c; }
    // At exit: closes the client; false when there is none or it stalls.
    bool CloseAtExit();

    bool Lost() const { return lost_.load(); }
    // Lost, or its server no longer runs though libjack has not said so yet
    // (its notice comes on a thread of its own, a little later).
    bool ServerGone() const;
    std::atomic<bool>& LostMark() { return lost_; }
    // Whether the client can be asked at all (none, or lost).
    bool Usable() const { return client_ && !lost_.load(); }
    bool Alive(const Port& p) const;
    uint64_t Generation() const { return generation_; }
    // Which run of the server the client opened on (ServerInstance in
    // connection_record.h); empty when that cannot be told.
    const std::string& ServerInstance() const { return server_instance_; }
    size_t BufferEvents() const { return buffer_events_; }
    size_t CycleEvents() const { return cycle_events_; }
    bool OnProcessThread() const;

    // Whether a port of that full name exists (the graph as our client sees it).
    bool Exists(const std::string& port) const;
    // Whether the two ports are joined already.
    bool Linked(const std::string& source, const std::string& sink) const;

    // jack_connect and jack_disconnect as requests: libjack's answer, or
    // nothing when the server did not answer.
    std::optional<int> Join(const std::string& source, const std::string& sink);
    std::optional<int> Unjoin(const std::string& source, const std::string& sink);
    // Registers a port of ours; null on failure.
    jack_port_t* Register(const std::string& name, unsigned long flags);
    // Parts every connection of a port of ours; false when unanswered.
    bool PartPort(jack_port_t* port);

    // The list the program's last count call read for that direction: what
    // a device index means. Reads it anew, keeping the places of the ports
    // listed before, of those gone too while the list is in use; an empty
    // list without a client.
    void List(unsigned long flags, bool have_client);
    bool ListRead(unsigned long flags) { return Listed(flags).read; }
    // From a list read already: the shown name at that index; false for a
    // place whose port has gone.
    bool ShownName(unsigned long flags, UINT_PTR index, std::string& name);
    UINT ListSize(unsigned long flags) { return static_cast<UINT>(Listed(flags).ports.size()); }
    // From a list read already: the port that index `id` names, when it still
    // exists under that name; MMSYSERR_BADDEVICEID otherwise.
    MMRESULT ListedPort(unsigned long flags, UINT id, std::string& port);

private:
    // A request to the server within the bound; nothing when it overran, and
    // the server is then taken for lost.
    template <class Work>
    auto Ask(Work work) {
        const auto start = std::chrono::steady_clock::now();
        auto r = requests_.Run(std::move(work));
        if (!r && !lost_.load()) unanswered_ = std::chrono::steady_clock::now() - start;
        if (!r) lost_.store(true);
        return r;
    }
    // A port that has gone keeps its place, refused, while the list is in
    // use: the toolkit counts again in every name query and open, and a
    // closed gap would move the index that a lookup found onto the next
    // port. A count call that comes after the list was left alone this long
    // drops those places (the caller holds no index then that it found
    // moments ago); so does one that finds this many, so that a list read
    // without rest under heavy churn stays bounded.
    static constexpr std::chrono::milliseconds kListRest{1000};
    static constexpr size_t kMostGone = 1024;
    struct Listing {
        bool read = false;
        std::vector<std::string> ports;                // full names
        std::vector<std::string> shown;                // as the capability records give them
        std::vector<bool> gone;                        // the port of that place has gone
        std::chrono::steady_clock::time_point used{};  // the last call of that direction
    };
    Listing& Listed(unsigned long flags) {
        return flags == JackPortIsOutput ? listed_outputs_ : listed_inputs_;
    }
    std::vector<std::string> Devices(unsigned long flags);

    jack_client_t* client_ = nullptr;
    uint64_t generation_ = 0;
    std::string prefix_;
    std::string server_instance_;
    size_t buffer_events_ = 0;  // most events a MIDI port buffer can hold
    size_t cycle_events_ = 0;   // most events the server carries from a port a cycle
    bool exiting_ = false;
    Listing listed_inputs_, listed_outputs_;  // by the flags of the ports they list
    Requests requests_;
    jack_client_t* abandoned_ = nullptr;
    std::atomic<bool> lost_{false};
    // How long the request that set the lost mark went unanswered; zero when
    // no request set it.
    std::chrono::steady_clock::duration unanswered_{};
};

}  // namespace yav::jack
