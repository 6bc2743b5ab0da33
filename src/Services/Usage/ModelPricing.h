#pragma once

#include <QString>
#include <optional>

namespace pomarel::ModelPricing {

// API list prices of one model, in US dollars per million tokens. Without a
// cache-read price, cache reads cost a tenth of the input price; cache writes
// cost 1.25 times the input price for five minutes and twice for one hour.
struct Price {
    double input = 0;
    double output = 0;
    std::optional<double> cacheRead;

    friend bool operator==(const Price&, const Price&) = default;
};

// The price of the first known model-name prefix that `model` starts with
// (longer prefixes are tried before the shorter ones they extend); nothing
// for a model without a known price.
std::optional<Price> price(const QString& model);

} // namespace pomarel::ModelPricing
