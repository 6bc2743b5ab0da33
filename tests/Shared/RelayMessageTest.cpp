/*
 * Checks that relay messages turn into one exact JSON text and come back equal. Tables pair
 * messages with the bytes expected of them, and the same bytes are then decoded, so writing and
 * reading are held to one form. Input that must fail is listed with its error: malformed for a
 * type text that names no kind, unreadable for the rest. Numbers are pushed to their limits, since
 * a timestamp has to survive the trip bit for bit. The tests share no state and can run in any
 * order.
 */
#include "Shared/RelayMessage.h"

#include <gtest/gtest.h>
#include <limits>

using namespace pomarel;

namespace {

using Message = RelayMessage;

// A message that cannot be encoded yields a text that is not JSON, so the comparison fails with
// readable output instead of dereferencing an empty optional.
QByteArray encoded(const Message& message) { return message.encoded().value_or("(nothing)"); }

} // namespace

TEST(RelayMessage, WritesOneFlatObjectWithSortedKeys)
{
    struct Case {
        Message message;
        QByteArray json;
    };
    // A whole timestamp keeps a decimal part, so 12 is written as 12.0, while an absent optional
    // such as text or error leaves its key out rather than writing null.
    const Case cases[] = {
        {Message::Stop {"r1", "port-1", 1700000000.25},
         R"({"id":"port-1","requestId":"r1","ts":1700000000.25,"type":"stop"})"},
        {Message::Reply {"r2", "agent/1", "allow", std::nullopt, 12},
         R"({"action":"allow","id":"agent/1","requestId":"r2","ts":12.0,"type":"reply"})"},
        {Message::Reply {"r3", "a", "text", QStringLiteral("cd /tmp && say \"hi\"\n"), 1.5},
         R"({"action":"text","id":"a","requestId":"r3","text":"cd /tmp && say \"hi\"\n","ts":1.5,"type":"reply"})"},
        {Message::ReplyResult {"r4", true, std::nullopt}, R"({"ok":true,"requestId":"r4","type":"replyResult"})"},
        {Message::ReplyResult {"r5", false, QStringLiteral("not_waiting")},
         R"({"error":"not_waiting","ok":false,"requestId":"r5","type":"replyResult"})"},
        {Message::GetSnapshot {3.75}, R"({"ts":3.75,"type":"getSnapshot"})"},
        {Message::Unsubscribe {4}, R"({"ts":4.0,"type":"unsubscribe"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encoded(c.message), c.json);
        Message::DecodeError error {};
        const std::optional<Message> back = Message::decode(c.json, &error);
        // The assertion has to end the test here, because the next lines dereference the result.
        ASSERT_TRUE(back) << c.json.constData();
        EXPECT_EQ(*back, c.message) << c.json.constData();
        EXPECT_EQ(back->kind(), c.message.kind());
    }
    // Every kind's name reads back to the kind.
    for (int index = 0; index < Message::kindCount; ++index)
        EXPECT_EQ(Message::kindOfType(Message::typeName(Message::Kind(index))), Message::Kind(index));
}

TEST(RelayMessage, NumbersJsonCannotCarryWriteNothing)
{
    // JSON has no literal for NaN or the infinities, so the whole message is refused rather than
    // written with a substitute number.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(Message(Message::Stop {"r", "p", bad}).encoded());
        EXPECT_FALSE(Message(Message::GetSnapshot {bad}).encoded());
    }
}

TEST(RelayMessage, ReadsWhatTheRulesAllowAndNothingElse)
{
    using Error = Message::DecodeError;
    struct Case {
        const char* json;
        std::optional<Message> expected; // nothing: fails with `error`
        // The default lets the rows for unreadable input give just a text and nullopt.
        Error error = Error::unreadable;
    };
    const Case cases[] = {
        // Keys in any order, unknown keys ignored, null as missing.
        {R"({"type":"reply","ts":5,"text":null,"id":"a","action":"deny","requestId":"r","extra":[1]})",
         Message::Reply {"r", "a", "deny", std::nullopt, 5}},
        {R"({"type":"unsubscribe","ts":1e3,"requestId":"r","id":7})", Message::Unsubscribe {1000}},
        {R"({"type":"getSnapshot","ts":1700000000})", Message::GetSnapshot {1700000000}},
        // "type" naming no kind is a frame error, whatever else is there.
        {R"({"type":"Stop","id":"p","requestId":"r","ts":1})", std::nullopt, Error::malformed},
        {R"({"type":""})", std::nullopt, Error::malformed},
        {R"({"type":"ping"})", std::nullopt, Error::malformed},
        // Everything else is the reader's error.
        {R"({"id":"p","requestId":"r","ts":1})", std::nullopt},
        {R"({"type":5,"ts":1})", std::nullopt},
        {R"({"type":null,"ts":1})", std::nullopt},
        {R"(["stop"])", std::nullopt},
        {R"("stop")", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
        {R"({"type":"stop","id":"p","requestId":"r","ts":1} x)", std::nullopt},
        {R"({"type":"stop","id":"p","requestId":"r"})", std::nullopt},
        {R"({"type":"stop","id":"p","requestId":"r","ts":null})", std::nullopt},
        {R"({"type":"stop","id":"p","requestId":"r","ts":"1"})", std::nullopt},
        {R"({"type":"stop","id":3,"requestId":"r","ts":1})", std::nullopt},
        {R"({"type":"reply","id":"a","action":"text","text":7,"requestId":"r","ts":1})", std::nullopt},
        {R"({"type":"replyResult","ok":1,"requestId":"r"})", std::nullopt},
        {R"({"type":"getSnapshot"})", std::nullopt},
    };
    for (const Case& c : cases) {
        // The error starts as the opposite of the expected one. A malformed row starts at
        // unreadable, so a decode that fails without setting the error is caught.
        Error error = c.error == Error::malformed ? Error::unreadable : Error::malformed;
        const std::optional<Message> got = Message::decode(QByteArray(c.json), &error);
        // Both sides are optionals, so this one line covers failure, where both are empty, and
        // success, where the messages must be equal.
        EXPECT_EQ(got, c.expected) << c.json;
        if (!c.expected) {
            EXPECT_EQ(error, c.error) << c.json;
        }
    }
}

TEST(RelayMessage, RoundTripsKeepEveryFieldExactly)
{
    // The values sit where shortcuts lose data: 0.1 + 0.2 is 0.30000000000000004 and needs 17
    // digits, and the last two are the largest and the smallest positive double. The empty text in
    // the second reply must come back as present but empty, not as missing.
    const Message messages[] = {
        Message::Reply {"r", "a", "text", QStringLiteral("é ✓ \U0001F600 / \\ \u0001"), 1734355200.123456},
        Message::Reply {"", "", "", QString(), -0.5},
        Message::Stop {"r", "p", 0.1 + 0.2},
        Message::GetSnapshot {std::numeric_limits<double>::max()},
        Message::Unsubscribe {std::numeric_limits<double>::denorm_min()},
    };
    for (const Message& message : messages) {
        const std::optional<QByteArray> bytes = message.encoded();
        ASSERT_TRUE(bytes);
        EXPECT_EQ(Message::decode(*bytes), message) << bytes->constData();
        EXPECT_EQ(message.encoded(), bytes); // the same message, the same bytes
    }
}
