// SPDX-License-Identifier: MIT
// Figures the benchmarks print from their rounds, worked out one way in all.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace yav::bench {

// The middle value; for an even count, the mean of the two middle values.
// Not a number for no values: it prints as "nan", never as a figure that
// looks measured.
template <typename T>
double Median(std::vector<T> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double upper = static_cast<double>(v[n / 2]);
    return n % 2 == 1 ? upper : (static_cast<double>(v[n / 2 - 1]) + upper) / 2;
}

}  // namespace yav::bench
