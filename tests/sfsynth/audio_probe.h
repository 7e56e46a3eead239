// SPDX-License-Identifier: MIT
// A JACK client of the test's own with two audio inputs that keeps the
// loudest sample it has seen: what the synthesizer plays, heard.
#pragma once

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace yav::test {

class AudioProbe {
public:
    // Each test program gives its own name: jack2 ties a client's socket to
    // its name, so two programs' probes of one name would collide.
    explicit AudioProbe(std::string name) : name_(std::move(name)) {}
    ~AudioProbe() {
        if (client_) jack_client_close(client_);
    }
    AudioProbe(const AudioProbe&) = delete;
    AudioProbe& operator=(const AudioProbe&) = delete;

    bool Open() {
        jack_status_t status{};
        client_ = jack_client_open(
            name_.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName),
            &status);
        if (!client_) return false;
        for (const char* name : {"left", "right"}) {
            ports_.push_back(
                jack_port_register(client_, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
            if (!ports_.back()) return false;
        }
        jack_set_process_callback(client_, &AudioProbe::Process, this);
        return jack_activate(client_) == 0;
    }
    std::string Port(size_t i) const { return jack_port_name(ports_.at(i)); }
    // The loudest sample since the last call, over about `wait`.
    float Peak(std::chrono::milliseconds wait) {
        peak_.store(0);
        std::this_thread::sleep_for(wait);
        return peak_.exchange(0);
    }

private:
    static int Process(jack_nframes_t n, void* arg) {
        auto* self = static_cast<AudioProbe*>(arg);
        float loudest = 0;
        for (jack_port_t* p : self->ports_) {
            const auto* s = static_cast<const float*>(jack_port_get_buffer(p, n));
            for (jack_nframes_t i = 0; i < n; ++i) loudest = std::max(loudest, std::fabs(s[i]));
        }
        float seen = self->peak_.load();
        while (loudest > seen && !self->peak_.compare_exchange_weak(seen, loudest)) {
        }
        return 0;
    }
    std::string name_;
    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> ports_;
    std::atomic<float> peak_{0};
};

}  // namespace yav::test
