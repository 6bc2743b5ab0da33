#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace pomarel::bench {

// A steady-clock span in milliseconds.
inline double ms(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// The `p`th percentile of `values` (the value at that rank); 0 for none.
inline double percentile(std::vector<double> values, int p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * size_t(p) / 100)];
}

} // namespace pomarel::bench
