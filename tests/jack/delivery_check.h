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
    // match; each skip over sent items is one run lost. After late cycles a
    // sink was also seen to receive an item it already had: each such repeat
    // counts as one run too. An item that was skipped, coming later, is out
    // of order.
    std::vector<bool> matched(sent.size(), false);
    size_t j = 0;
    int runs = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const size_t from = j;
        while (j < sent.size() && !(sent[j] == got[i])) ++j;
        if (j == sent.size()) {
            size_t k = 0;
            while (k < from && !(matched[k] && sent[k] == got[i])) ++k;
            if (k == from) {
                return testing::AssertionFailure() << "item " << i << " out of order or never sent";
            }
            ++runs;
            j = from;
            continue;
        }
        runs += j != from;
        matched[j++] = true;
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
