#pragma once

// The spread of a bench's repeated measurements, as its summaries print them.

#include <algorithm>
#include <vector>

struct Spread
{
    double min = 0, median = 0, max = 0;
};

inline Spread spread(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return { values.front(), values[values.size() / 2], values.back() };
}
