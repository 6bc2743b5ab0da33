/*
 * Checks how a byte scanner tells an unfinished JSON object from a closed one and from bytes that
 * can't be one object. A table of byte strings goes through the one-shot calls and then through a
 * fresh scanner one byte at a time, so all routes must give the same state. A second test compares
 * every prefix of a request with the real parser, then shows that an invalid scanner recovers only
 * through a reset.
 */
#include "Services/Hooks/JSONObjectScanner.h"

#include "Shared/JSONValue.h"

#include <gtest/gtest.h>

using namespace pomarel;
using State = JSONObjectScanner::State;

TEST(JSONObjectScanner, TellsWhenOneObjectHasClosed)
{
    const struct {
        QByteArray bytes;
        State state;
    } cases[] = {
        {"", State::Incomplete},
        {" \n\t\r", State::Incomplete},
        {"{", State::Incomplete},
        {"{}", State::Complete},
        {" {}\n ", State::Complete},
        {"\xEF\xBB\xBF{}", State::Complete},
        {"\xEF\xBB", State::Incomplete},
        {"\xEF\xBB{}", State::Invalid},
        {" \xEF\xBB\xBF{}", State::Invalid},
        {R"({"a":"}")", State::Incomplete},
        {R"({"a":"}"})", State::Complete},
        {R"({"a":"\"}")", State::Incomplete},
        {R"({"a":"\\"})", State::Complete},
        {R"({"a":[{"b":"]}"}]})", State::Complete},
        {R"({"a":[)", State::Incomplete},
        {"{}{", State::Invalid},
        {"{} x", State::Invalid},
        {"{]", State::Invalid},
        {"[]", State::Invalid},
        {"\"{}\"", State::Invalid},
        {"1", State::Invalid},
        {"null", State::Invalid},
        // Only the structure is checked; the parse decides the rest.
        {"{garbage}", State::Complete},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.bytes.toStdString());
        EXPECT_EQ(JSONObjectScanner::scan(test.bytes), test.state);
        EXPECT_EQ(JSONObjectScanner::holdsCompleteObject(test.bytes), test.state == State::Complete);

        // Fed one byte at a time, the scanner reaches the same verdict.
        JSONObjectScanner scanner;
        // For the empty case this loop never runs, so the check after it covers the state of a
        // fresh scanner: Incomplete.
        for (const char c : test.bytes)
            scanner.feed(QByteArrayView(&c, 1));
        EXPECT_EQ(scanner.state(), test.state);
    }
}

TEST(JSONObjectScanner, AgreesWithTheParserOnARealRequestArrivingInPieces)
{
    // Ends its text with an escaped backslash, so the quote after it really closes the string and
    // the braces after that count.
    const QByteArray request = R"({"pomarel":"qwen","event":"Stop","payload":{"text":"a \"quoted\" {brace} [x]\\"}})";
    JSONObjectScanner scanner;
    for (qsizetype i = 0; i < request.size(); ++i) {
        const State state = scanner.feed(request.mid(i, 1));
        const bool last = i == request.size() - 1;
        ASSERT_EQ(state, last ? State::Complete : State::Incomplete) << i;
        // While incomplete, no prefix parses as an object.
        const std::optional<JSONValue> parsed = JSONValue::parse(request.left(i + 1));
        EXPECT_EQ(parsed && parsed->isObject(), last) << i;
    }
    // Whitespace keeps a closed object Complete, but the x spoils it for good: even a closing
    // brace leaves it Invalid until reset().
    EXPECT_EQ(scanner.feed("\r\n"), State::Complete);
    EXPECT_EQ(scanner.feed("x"), State::Invalid);
    EXPECT_EQ(scanner.feed("}"), State::Invalid);
    scanner.reset();
    EXPECT_EQ(scanner.feed("{}"), State::Complete);
}
