// SPDX-License-Identifier: MIT
// The thru connections between an input's source and an output's sink, the
// record of the ones we made (connection_record.h, so that another process
// parts them when we could not) and the exit signals caught while we hold one
// (exit_signals.h).
//
// Owns: the thru links, the connection record and the signal arming.
//
// Locking: the API mutex, held by every caller; the signal clean-up takes it
// itself before it parts them (Handles::EndConnections). Every member keeps the
// signals caught exactly while a connection we made stands or is about to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client.h"
#include "connection_record.h"
#include "exit_signals.h"
#include "yav/platform.h"

namespace yav::jack {

struct Thru {
    uintptr_t input;
    uintptr_t output;
    std::string source;
    std::string sink;
    bool made;  // false when the connection existed before; it is left alone
};

class Connections {
public:
    explicit Connections(std::function<void(const ExitSignals::Caught&)> clean_up)
        : signals_(std::move(clean_up)) {}

    // Joins the input's source to the output's sink, once for each pair.
    MMRESULT Connect(Client& client, uintptr_t hin, uintptr_t hout, const std::string& source,
                     const std::string& sink);
    // MMSYSERR_ERROR when nothing joins the two.
    MMRESULT Disconnect(Client& client, uintptr_t hin, uintptr_t hout);
    // Removes the thru connections that a closing handle took part in.
    void DropThru(Client& client, uintptr_t h);
    // Parts every connection we made: at exit, and on an exit signal.
    void PartAll(Client& client);
    // The client went, or the program ends: the links go, and what we made
    // stays in the record, for the next client to part.
    void Forget() {
        thru_.clear();
        signals_.Disarm();
    }
    // As a client opens: parts the connections left by programs that ended
    // without parting them (killed, crashed), and by an earlier client of
    // ours whose server was lost.
    void PartStale(Client& client);
    // Hands a caught signal on (after PartAll, still holding the API mutex).
    void Resend(const ExitSignals::Caught& caught) { signals_.Resend(caught); }

private:
    // Parts a connection we made and strikes it from the record; one we did
    // not make is left alone. MIDIERR_NODEVICE when an end had gone.
    MMRESULT Part(Client& client, Thru& t);
    // The exit signals are caught while we hold a connection we made.
    void CatchSignalsWhileHolding();

    std::vector<Thru> thru_;
    ConnectionRecord record_;
    ExitSignals signals_;
};

}  // namespace yav::jack
