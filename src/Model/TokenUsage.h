#pragma once

#include <QtGlobal>
#include <limits>

namespace pomarel {

// Token counts and list-price cost of one group of usage. Codex usage counts
// only input tokens, at no cost.
struct TokenUsage {
    qint64 input = 0;
    qint64 output = 0;
    qint64 cacheWrite = 0; // tokens written to the prompt cache
    qint64 cacheRead = 0; // tokens read from the prompt cache
    double cost = 0; // US dollars at API list price

    // Input, output, cache-write and cache-read tokens together.
    qint64 tokens() const { return add(add(input, output), add(cacheWrite, cacheRead)); }

    // Counts that would pass the 64-bit range stop at its end.
    TokenUsage& operator+=(const TokenUsage& other)
    {
        input = add(input, other.input);
        output = add(output, other.output);
        cacheWrite = add(cacheWrite, other.cacheWrite);
        cacheRead = add(cacheRead, other.cacheRead);
        cost += other.cost;
        return *this;
    }
    friend TokenUsage operator+(TokenUsage a, const TokenUsage& b) { return a += b; }
    friend bool operator==(const TokenUsage&, const TokenUsage&) = default;

    static qint64 add(qint64 a, qint64 b)
    {
        qint64 sum = 0;
        if (!__builtin_add_overflow(a, b, &sum))
            return sum;
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
};

} // namespace pomarel
