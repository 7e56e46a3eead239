// SPDX-License-Identifier: MIT
#include "font_watch.h"

#include <cstdio>
#include <cstring>

namespace yav::sfsynth {
namespace {

// Stamps stand in the order of entry.Files, which Look relies on when it pairs now[f] with file f.
// A file that is gone still gets a stamp, with Error set, so its loss shows as a change.
std::vector<FileStamp> StampsOf(const sfman::DeviceEntry& entry) {
    std::vector<FileStamp> stamps;
    for (const sfman::SoundFontRef& f : entry.Files) stamps.push_back(StampOf(f.Path));
    return stamps;
}

void Say(const std::string& name, const std::string& what) {
    std::fprintf(stderr, "yav_sfsynth: \"%s\": %s\n", sfman::Printable(name).c_str(),
                 sfman::Printable(what).c_str());
}

}  // namespace

void FontWatch::Start(SynthHost& host, std::vector<sfman::DeviceEntry> devices, double rate,
                      double gain) {
    // The old thread must be joined first: it reads host_, rate_, gain_ and watched_ without
    // holding lock_.
    Stop();
    host_ = &host;
    rate_ = rate;
    gain_ = gain;
    watched_.clear();
    for (sfman::DeviceEntry& entry : devices) {
        Watched w;
        w.Entry = std::move(entry);
        w.Seen = w.Tried = StampsOf(w.Entry);
        watched_.push_back(std::move(w));
    }
    stopping_ = false;
    thread_ = std::thread(&FontWatch::Run, this);
}

void FontWatch::Stop() {
    if (!thread_.joinable()) return;
    {
        // Set under the lock, so that the flag cannot slip in between the thread's test of it and
        // its going to sleep.
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void FontWatch::Run() {
    std::unique_lock<std::mutex> hold(lock_);
    bool busy = false;
    for (;;) {
        // While a synthesizer is on its way, look again soon, to say so and
        // free the one it replaced.
        wake_.wait_for(hold, busy ? kLook / 10 : kLook, [this] { return stopping_; });
        if (stopping_) return;
        // Look may load a whole device, so the lock is let go and Stop can set its flag meanwhile;
        // the join then waits for this round to end.
        hold.unlock();
        busy = false;
        // Look stands left of the || so that it still runs for the devices after a busy one.
        for (size_t i = 0; i < watched_.size(); ++i) busy = Look(i, watched_[i]) || busy;
        hold.lock();
    }
}

bool FontWatch::Look(size_t i, Watched& w) {
    SynthSlot& slot = host_->Slot(i);
    const std::string& name = host_->DeviceName(i);
    if (std::unique_ptr<DeviceSynth> replaced = slot.TakeRetired(host_->Cycles().load())) {
        replaced.reset();
        if (!w.Reloading.empty()) Say(name, "reloaded " + w.Reloading);
        w.Reloading.clear();
        w.Said = false;
    }
    if (slot.Busy()) return true;
    DeviceSynth* playing = slot.Get();  // freed only here, so it stays while we look

    const std::vector<FileStamp> now = StampsOf(w.Entry);
    // Two looks in a row must agree before a build, so a file still being written is left alone:
    // sizes 10, 20, 20 build at the third look.
    const bool steady = now == w.Seen;
    w.Seen = now;
    // A file that is not the one the synthesizer opened.
    std::string changed;
    for (size_t f = 0; f < w.Entry.Files.size(); ++f) {
        const std::string& path = w.Entry.Files[f].Path;
        bool same = false;
        for (const auto& open : playing->Files().Files())
            if (open->Path() == path) same = same || open->Stamp() == now[f];
        if (!same) changed += (changed.empty() ? "" : ", ") + path;
    }
    // Tried holds the stamps of the last attempt, so files that failed to load are not loaded
    // again at every look, only once their stamps differ.
    if ((!changed.empty() || playing->Silent()) && steady && now != w.Tried) {
        w.Tried = now;
        std::string why;
        std::unique_ptr<DeviceSynth> next = DeviceSynth::Create(w.Entry, rate_, why, gain_);
        if (next != nullptr) {
            if (!slot.Offer(next)) {
                w.Tried.clear();  // looked at again next time
                return true;
            }
            // With nothing changed, the synthesizer had gone silent by itself, and the first file
            // stands for the device in the message.
            w.Reloading = changed.empty() ? w.Entry.Files.front().Path : changed;
            return true;
        }
        playing->Silence();
        if (!w.Said) Say(name, "silenced: " + why);
        w.Said = true;
        return false;
    }
    // Silent on its own: a file that stopped reading, unchanged to stat.
    if (playing->Silent() && !w.Said && changed.empty()) {
        const std::string failure = playing->Files().Failure();
        Say(name, "silenced: " + (failure.empty() ? "its files no longer read" : failure));
        w.Said = true;
    }
    return false;
}

}  // namespace yav::sfsynth
