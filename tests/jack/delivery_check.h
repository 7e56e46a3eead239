// SPDX-License-Identifier: MIT
// Checking what reached a sink. JACK drops MIDI in a cycle that ran late
// (an xrun), which a loaded machine causes: then what was lost must be that
// of late cycles, at most one run of consecutive items for each xrun, and
// what came must have come in order.
#pragma once

#include <gtest/gtest.h>

#include <vector>

namespace yav::test {

template <class T>
testing::AssertionResult DeliveredInOrder(const std::vector<T>& got, const std::vector<T>& sent,
                                          int xruns) {
    if (xruns == 0) {
        if (got == sent) return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << got.size() << " of " << sent.size() << " arrived, or not in order, with no xrun";
    }
    // Each received item must be the next sent one at or after the last
    // match; each skip over sent items is one run lost.
    size_t j = 0;
    int runs = 0;
    for (size_t i = 0; i < got.size(); ++i, ++j) {
        const size_t from = j;
        while (j < sent.size() && !(sent[j] == got[i])) ++j;
        if (j == sent.size()) {
            return testing::AssertionFailure() << "item " << i << " out of order or never sent";
        }
        runs += j != from;
    }
    runs += j != sent.size();
    if (runs > xruns) {
        return testing::AssertionFailure()
               << got.size() << " of " << sent.size() << " arrived, missing in " << runs
               << " runs, more than the " << xruns << " late cycles could drop";
    }
    return testing::AssertionSuccess()
           << got.size() << " of " << sent.size() << " after " << xruns << " xruns";
}

}  // namespace yav::test
