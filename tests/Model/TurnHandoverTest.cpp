#include "Model/TurnHandover.h"

#include <gtest/gtest.h>

using namespace pomarel;

namespace {

QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(1'750'000'000'000 + ms, Qt::UTC);
}

TEST(TurnHandoverTest, RoundTripsWhatIsKnownAndOnlyThat)
{
    const TurnHandover handover {at(10'000),
        {{{42, 1'750'000'000}, at(0), at(500), at(6'000)}, {{4'000'000, 7}, std::nullopt, at(1), std::nullopt},
            {{9, 0}, at(3), std::nullopt, std::nullopt}, {{11, 5}, std::nullopt, std::nullopt, std::nullopt, at(2)}}};
    const std::optional<QByteArray> bytes = handover.encoded();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(TurnHandover::decode(*bytes), handover);
    EXPECT_EQ(TurnHandover::decode(*TurnHandover {at(1), {}}.encoded()), (TurnHandover {at(1), {}}));
    EXPECT_FALSE((TurnHandover {QDateTime(), {}}.encoded()));
}

TEST(TurnHandoverTest, RefusesAnythingElse)
{
    const char* const refused[] = {
        "",
        "[]",
        "{\"version\":1,\"handedAt\":1,\"turns\":{}}",
        "{\"version\":2,\"handedAt\":1,\"turns\":[]}",
        "{\"version\":1,\"turns\":[]}",
        "{\"version\":1,\"handedAt\":1.5,\"turns\":[]}",
        "{\"version\":1,\"handedAt\":1,\"turns\":[7]}",
        "{\"version\":1,\"handedAt\":1,\"turns\":[{\"startSec\":1}]}",
        "{\"version\":1,\"handedAt\":1,\"turns\":[{\"pid\":0,\"startSec\":1}]}",
        "{\"version\":1,\"handedAt\":1,\"turns\":[{\"pid\":4294967296,\"startSec\":1}]}",
        "{\"version\":1,\"handedAt\":1,\"turns\":[{\"pid\":5,\"startSec\":-1}]}",
        "{\"version\":1,\"handedAt\":1,\"turns\":[{\"pid\":5,\"startSec\":1,\"taskStart\":\"noon\"}]}",
        "{\"version\":1,\"handedAt\":1,\"turns\":[{\"pid\":5,\"startSec\":1,\"unfinishedRestSince\":[]}]}",
        "{\"version\":1,\"handedAt\":1,\"turns\":[]} trailing",
    };
    for (const char* text : refused)
        EXPECT_FALSE(TurnHandover::decode(text)) << text;
}

} // namespace
