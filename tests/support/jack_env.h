// SPDX-License-Identifier: MIT
// One private JACK server for the whole test program, started before the
// first test and stopped after the last, and what the tests share.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "eventually.h"
#include "jack_server.h"

namespace yav::test {

using namespace std::chrono_literals;

inline JackServer& Server() {
    static JackServer server;
    return server;
}

// Sanitizers slow every process callback down; longer periods keep the
// server from finding cycles late (xruns), in which JACK drops MIDI.
#ifndef YAV_JACK_PERIOD_SCALE
#define YAV_JACK_PERIOD_SCALE 1
#endif

class JackEnvironment : public testing::Environment {
public:
    explicit JackEnvironment(unsigned period = 256) {
        options_.period = period * YAV_JACK_PERIOD_SCALE;
    }
    void SetUp() override {
        if (Server().Start(options_)) return;
        // A failed assertion here would show every test as skipped, and CTest
        // counts a skipped test as no failure: end the program instead.
        std::fprintf(stderr, "no JACK server for the tests:\n%s\n", Server().Log().c_str());
        std::exit(1);
    }
    void TearDown() override { Server().Stop(); }

private:
    JackServer::Options options_;
};

// The calling thread's scheduling policy, and its priority if asked. The
// reset-on-fork flag, which PipeWire sets on its real-time threads, is left
// out: it is no policy of its own.
inline int PolicyOfThisThread(int* priority = nullptr) {
    int policy = 0;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    if (priority) *priority = param.sched_priority;
    return policy & ~SCHED_RESET_ON_FORK;
}

}  // namespace yav::test
