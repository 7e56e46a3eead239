// SPDX-License-Identifier: MIT
// Ports of a client of its own that come and go, sources and sinks by turns,
// one each period (argv[1], in microseconds), their names sorting before the
// others'. A program of its own, not a thread of the test: PipeWire's JACK
// was seen to spin in jack_port_unregister while holding its library's lock,
// which stalls every other client of the same process. Says "churning" after
// its first hundred changes; at a line or the end of its standard input it
// stops and says "changes <n>".
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::chrono::microseconds period(std::strtol(argv[1], nullptr, 10));
    jack_client_t* client = jack_client_open("aa-churn", JackNoStartServer, nullptr);
    if (!client || jack_activate(client) != 0) return 1;
    std::atomic<bool> stop{false};
    std::thread([&] {
        std::string line;
        std::getline(std::cin, line);
        stop = true;
    }).detach();

    std::deque<jack_port_t*> live;
    int changes = 0;
    bool said = false;
    for (unsigned i = 0; !stop; ++i) {
        const bool source = i % 2 == 0;
        const std::string name = (source ? "p" : "s") + std::to_string(i % 12);
        if (jack_port_t* p = jack_port_register(client, name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                                source ? JackPortIsOutput : JackPortIsInput, 0)) {
            live.push_back(p);
            ++changes;
        }
        if (live.size() > 4) {
            jack_port_unregister(client, live.front());
            live.pop_front();
            ++changes;
        }
        if (!said && changes >= 100) {
            said = true;
            std::printf("churning\n");
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(period);
    }
    for (jack_port_t* p : live) jack_port_unregister(client, p);
    jack_client_close(client);
    std::printf("changes %d\n", changes);
    return 0;
}
