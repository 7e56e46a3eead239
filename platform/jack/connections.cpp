// SPDX-License-Identifier: MIT
// The thru connections (connections.h has the rules).
#include "connections.h"

#include <algorithm>
#include <cerrno>

namespace yav::jack {

void Connections::PartStale(Client& client) {
    record_.UseServer(client.ServerInstance());
    const auto stale = record_.TakeStale();
    for (size_t i = 0; i < stale.size(); ++i) {
        if (client.Unjoin(stale[i].first, stale[i].second)) continue;
        // Unanswered: back into the record, as ours, for the next client.
        for (; i < stale.size(); ++i) record_.Add(stale[i]);
        break;
    }
}

void Connections::DropThru(Client& client, uintptr_t h) {
    for (auto it = thru_.begin(); it != thru_.end();) {
        if (it->input == h || it->output == h) {
            Part(client, *it);
            it = thru_.erase(it);
        } else {
            ++it;
        }
    }
    CatchSignalsWhileHolding();
}

MMRESULT Connections::Part(Client& client, Thru& t) {
    if (!t.made) return MMSYSERR_NOERROR;
    if (!client.Usable()) return MMSYSERR_NODRIVER;
    const auto parted = client.Unjoin(t.source, t.sink);
    // Unanswered, the record stays, for whoever opens a client next.
    if (!parted) return MMSYSERR_NODRIVER;
    MMRESULT r = MMSYSERR_NOERROR;
    if (*parted != 0) {
        // An end that has gone took the connection with it.
        if (client.Exists(t.source) && client.Exists(t.sink)) return MMSYSERR_ERROR;
        r = MIDIERR_NODEVICE;
    }
    t.made = false;
    record_.Remove({t.source, t.sink});
    return r;
}

void Connections::CatchSignalsWhileHolding() {
    const bool holding =
        std::any_of(thru_.begin(), thru_.end(), [](const Thru& t) { return t.made; });
    if (holding) {
        signals_.Arm();
    } else {
        signals_.Disarm();
    }
}

void Connections::PartAll(Client& client) {
    for (Thru& t : thru_) Part(client, t);
    CatchSignalsWhileHolding();
}

MMRESULT Connections::Connect(Client& client, uintptr_t hin, uintptr_t hout,
                              const std::string& source, const std::string& sink) {
    for (const Thru& t : thru_) {
        if (t.input == hin && t.output == hout) return MMSYSERR_NOERROR;
    }
    // A connection that stands already is someone else's: left alone.
    if (client.Linked(source, sink)) {
        thru_.push_back({hin, hout, source, sink, false});
        return MMSYSERR_NOERROR;
    }
    // Written down and the exit signals caught before the connection exists,
    // so that whatever ends the program from here on, it is parted.
    signals_.Arm();
    record_.Intend({source, sink});
    const auto joined = client.Join(source, sink);
    if (!joined) {
        // The server may yet make it: the entry stays, for the next client.
        CatchSignalsWhileHolding();
        return MMSYSERR_NODRIVER;
    }
    const int r = *joined;
    if (r == 0) {
        record_.Confirm({source, sink});
    } else {
        record_.Remove({source, sink});
    }
    if (r != 0 && r != EEXIST) {
        CatchSignalsWhileHolding();
        if (!client.Exists(source) || !client.Exists(sink)) return MIDIERR_NODEVICE;
        return MMSYSERR_ERROR;
    }
    thru_.push_back({hin, hout, source, sink, r == 0});
    CatchSignalsWhileHolding();
    return MMSYSERR_NOERROR;
}

MMRESULT Connections::Disconnect(Client& client, uintptr_t hin, uintptr_t hout) {
    for (auto it = thru_.begin(); it != thru_.end(); ++it) {
        if (it->input != hin || it->output != hout) continue;
        const MMRESULT r = Part(client, *it);
        if (r == MMSYSERR_NOERROR || r == MIDIERR_NODEVICE) {
            thru_.erase(it);
            CatchSignalsWhileHolding();
        }
        return r;
    }
    // Nothing joins the two.
    return MMSYSERR_ERROR;
}

}  // namespace yav::jack
