#pragma once

#include <QtGlobal>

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
    qint64 tokens() const { return input + output + cacheWrite + cacheRead; }

    TokenUsage& operator+=(const TokenUsage& other)
    {
        input += other.input;
        output += other.output;
        cacheWrite += other.cacheWrite;
        cacheRead += other.cacheRead;
        cost += other.cost;
        return *this;
    }
    friend TokenUsage operator+(TokenUsage a, const TokenUsage& b) { return a += b; }
    friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

} // namespace pomarel
