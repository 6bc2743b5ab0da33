/*
 * Tests a JSON value type from text to value and back: strict parsing, encoding with sorted keys,
 * equality, lookup and conversion to QVariant. Tables pair a text or value with the expected
 * result, where nothing means a refusal. Whole numbers and doubles are separate kinds throughout,
 * and a number that was parsed also keeps the text it was written in. The nesting limit is the
 * same for reading and writing, so what is written can be read again.
 */
#include "Shared/JSONValue.h"

#include "Support/JSONValuePrint.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace pomarel;

namespace {

using Object = JSONValue::Object;
using Array = JSONValue::Array;

// A depth of 3 gives "[[[]]]", valid JSON, so only the limit can be a reason to refuse it.
QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

} // namespace

TEST(JSONValue, ReadsEachDocumentAsTheRightKind)
{
    // 2 to the power of 63 is exact as a double and one more than the largest qint64. The text one
    // below the smallest qint64 rounds to its negative.
    const double twoTo63 = 9223372036854775808.0;
    // "-0" is the int 0, but "-0.0" is a double. One byte order mark before the document is
    // skipped, while half of one is refused. With a repeated key the last value wins. A number too
    // large for a double, such as 1e400, is refused instead of becoming infinity. The rows with a
    // zero byte give their length, because a QByteArray made from a plain literal would stop at
    // that byte.
    const struct {
        QByteArray json;
        std::optional<JSONValue> expected; // nothing: the text is refused
    } cases[] = {
        {"1", JSONValue(1)},
        {"true", JSONValue(true)},
        {"false", JSONValue(false)},
        {"1.5", JSONValue(1.5)},
        {"null", JSONValue()},
        {" \t\r\n7 \n", JSONValue(7)},
        {"\xEF\xBB\xBF{}", JSONValue(Object {})},
        // Integers that fit in 64 signed bits are ints; all others doubles.
        {"9223372036854775807", JSONValue(std::numeric_limits<qint64>::max())},
        {"-9223372036854775808", JSONValue(std::numeric_limits<qint64>::min())},
        {"9223372036854775808", JSONValue(twoTo63)},
        {"-9223372036854775809", JSONValue(-twoTo63)},
        {"18446744073709551616", JSONValue(18446744073709551616.0)},
        {"1.0", JSONValue(1.0)},
        {"1e2", JSONValue(100.0)},
        {"-0", JSONValue(0)},
        {"-0.0", JSONValue(-0.0)},
        {"\"a\\/b\"", JSONValue("a/b")},
        {"\"\\u00e9\\ud83d\\ude00\\u0000\"", JSONValue(QString::fromUtf8("é😀") + QChar(0))},
        // A leading U+FEFF inside a string is text, not a byte order mark.
        {"\"\xEF\xBB\xBF\xEF\xBB\xBF\"", JSONValue(QString(2, QChar(0xFEFF)))},
        {"{\"\xEF\xBB\xBFk\":1}", JSONValue(Object {{QChar(0xFEFF) + QStringLiteral("k"), 1}})},
        {"[1,\"x\",[],{}]", JSONValue(Array {1, "x", Array {}, Object {}})},
        {"{\"a\":{\"b\":null}}", JSONValue(Object {{"a", Object {{"b", nullptr}}}})},
        {"{\"a\":1,\"a\":2}", JSONValue(Object {{"a", 2}})},
        // Refused.
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"01", std::nullopt},
        {"1.", std::nullopt},
        {"+1", std::nullopt},
        {"tru", std::nullopt},
        {"True", std::nullopt},
        {"NaN", std::nullopt},
        {"1e400", std::nullopt},
        {"-1e400", std::nullopt},
        {"[1,]", std::nullopt},
        {"{\"a\":1,}", std::nullopt},
        {"{'a':1}", std::nullopt},
        {"{\"a\" 1}", std::nullopt},
        {"{\"a\":1} x", std::nullopt},
        {"{\"a\":1}{}", std::nullopt},
        {"/* note */ 1", std::nullopt},
        {"\"unterminated", std::nullopt},
        {"\"\\ud800\"", std::nullopt},
        {"\"\\udc00\\ud800\"", std::nullopt},
        {"\"\\x41\"", std::nullopt},
        {"\"\xFF\"", std::nullopt},
        {"\"\xC0\xAF\"", std::nullopt},
        {"\"tab\there\"", std::nullopt},
        {QByteArray("1\0", 2), std::nullopt},
        {QByteArray("{}\0{", 4), std::nullopt},
        {"\xEF\xBB", std::nullopt},
        {nested(JSONValue::maxDepth + 1), std::nullopt},
        {QByteArray(JSONValue::maxDepth + 1, '['), std::nullopt},
        {QByteArray(100000, '{'), std::nullopt},
    };
    for (const auto& test : cases) {
        // Cut to 80 bytes, since one row is 100000 bytes long and would flood the failure message.
        SCOPED_TRACE(test.json.left(80).toStdString());
        QString error;
        const std::optional<JSONValue> value = JSONValue::parse(test.json, &error);
        EXPECT_EQ(value, test.expected);
        // A value that was read must have the expected kind; a refused text must come with an
        // error message.
        if (value && test.expected)
            EXPECT_EQ(value->kind(), test.expected->kind());
        else
            EXPECT_FALSE(error.isEmpty());
    }
    // The deepest nesting allowed still reads.
    EXPECT_TRUE(JSONValue::parse(nested(JSONValue::maxDepth)).has_value());
}

TEST(JSONValue, EncodesSortedCompactAndExact)
{
    // Two objects with the same members inserted in different orders must give the same bytes.
    Object forward;
    forward.insert({"b", Array {true, nullptr}});
    forward.insert({"a", 1});
    forward.insert({"c", "x/y"});
    Object backward;
    backward.insert({"c", "x/y"});
    backward.insert({"a", 1});
    backward.insert({"b", Array {true, nullptr}});
    EXPECT_EQ(JSONValue(forward).encoded(), JSONValue(backward).encoded());

    // Doubles are written with a fraction or an exponent, "1.0" and not "1", so they read back as
    // doubles. Slashes, U+007F and characters beyond ASCII stay as they are, while control
    // characters below U+0020 are escaped. Half of a surrogate pair has no UTF-8 form and becomes
    // U+FFFD. NaN and infinity have no JSON form, and one of them deep inside makes the whole
    // value unwritable.
    const struct {
        JSONValue value;
        std::optional<QByteArray> expected;
    } cases[] = {
        {JSONValue(forward), QByteArray(R"({"a":1,"b":[true,null],"c":"x/y"})")},
        {JSONValue(42), QByteArray("42")},
        {JSONValue(std::numeric_limits<qint64>::min()), QByteArray("-9223372036854775808")},
        {JSONValue(1.0), QByteArray("1.0")},
        {JSONValue(-0.0), QByteArray("-0.0")},
        {JSONValue(1.5), QByteArray("1.5")},
        {JSONValue(0.1), QByteArray("0.1")},
        {JSONValue(9223372036854775808.0), QByteArray("9223372036854775808.0")},
        {JSONValue(1e22), QByteArray("1e+22")},
        {JSONValue(1e300), QByteArray("1e+300")},
        {JSONValue(QStringLiteral("https://x.test/a/b")), QByteArray(R"("https://x.test/a/b")")},
        {JSONValue(QStringLiteral("q\"b\\n\n\r\t\b\f") + QChar(1) + QChar(0x1f) + QChar(0x7f)),
            QByteArray("\"q\\\"b\\\\n\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\"")},
        {JSONValue(QString::fromUtf8("é😀")), QByteArray("\"é😀\"")},
        {JSONValue(QString(QChar(0xD800)) + QChar('x') + QChar(0xDC00)), QByteArray("\"\xEF\xBF\xBDx\xEF\xBF\xBD\"")},
        // Keys in code-point order: U+FFFD sorts before U+1F600, which UTF-16
        // order would put first.
        {JSONValue(
             Object {{QString::fromUtf8("😀"), 1}, {QString(QChar(0xFFFD)), 2}, {"é", 3}, {"z", 4}, {"a", 5}, {"", 6}}),
            QByteArray("{\"\":6,\"a\":5,\"z\":4,\"é\":3,\"\xEF\xBF\xBD\":2,\"😀\":1}")},
        {JSONValue(Object {}), QByteArray("{}")},
        {JSONValue(Array {}), QByteArray("[]")},
        // Values that cannot be written.
        {JSONValue(std::nan("")), std::nullopt},
        {JSONValue(std::numeric_limits<double>::infinity()), std::nullopt},
        {JSONValue(Object {{"a", Array {1, -std::numeric_limits<double>::infinity()}}}), std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.expected.value_or("(nothing)").toStdString());
        EXPECT_EQ(test.value.encoded(), test.expected);
    }

    // Two spaces per level, a space after the colon, keys still sorted, and an empty object kept
    // on one line.
    EXPECT_EQ(
        JSONValue(Object {{"b", Array {1, Object {}}}, {"a", Object {{"c", "/"}}}}).encoded(JSONValue::Format::Pretty),
        QByteArray("{\n  \"a\": {\n    \"c\": \"/\"\n  },\n  \"b\": [\n    1,\n    {}\n  ]\n}"));
}

TEST(JSONValue, NestingBeyondTheLimitIsNotWritten)
{
    // Begins as null and is wrapped maxDepth times, so the arrays alone reach the limit; the null
    // inside does not count as a level. One more array is too deep.
    JSONValue deep;
    for (int i = 0; i < JSONValue::maxDepth; ++i)
        deep = JSONValue(Array {deep});
    ASSERT_TRUE(deep.encoded().has_value());
    EXPECT_EQ(JSONValue::parse(*deep.encoded()), deep);
    EXPECT_FALSE(JSONValue(Array {deep}).encoded().has_value());
}

TEST(JSONValue, NumbersReadFromADocumentAreWrittenAsTheyWere)
{
    // Integers of any size and number texts as written come back unchanged,
    // in both forms; the values still compare numerically.
    const QByteArray json = "[12345678901234567890,123456789012345678901234567890,-9223372036854775809,"
                            "1e2,1E+2,1.50,-0.0,0.1000,2.5e-7,1e-400]";
    // 1e-400 is too small for a double, yet it is accepted and keeps its text, unlike 1e400, which
    // is refused.
    const std::optional<JSONValue> value = JSONValue::parse(json);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->encoded(), json);
    const std::optional<QByteArray> pretty = value->encoded(JSONValue::Format::Pretty);
    ASSERT_TRUE(pretty);
    // replace changes the array in place, so it works on a copy. Removing every space is harmless
    // here because the document holds no strings.
    EXPECT_EQ(QByteArray(*pretty).replace("\n", "").replace(' ', ""), json);
    const JSONValue::Array& numbers = *value->arrayValue();
    // Too large for a qint64, so it is compared as a double, although its digits are written back
    // in full.
    EXPECT_EQ(numbers[0], JSONValue(12345678901234567890.0));
    EXPECT_EQ(numbers[3], JSONValue(100.0));
    // 1e2 is a whole number, but the exponent makes it a double.
    EXPECT_EQ(numbers[3].kind(), JSONValue::Kind::Double);
    EXPECT_EQ(JSONValue::parse(*value->encoded()), value);

    // A value taken out of a document and put into a new one keeps its text;
    // numbers made in code keep the writer's own form.
    const JSONValue rebuilt(Object {{"kept", numbers[3]}, {"made", 100.0}, {"int", 100}});
    // "kept" and "made" are equal as values, 100.0, and still come out as 1e2 and 100.0.
    EXPECT_EQ(rebuilt.encoded(), QByteArray(R"({"int":100,"kept":1e2,"made":100.0})"));
}

TEST(JSONValue, EncodingRoundTripsEveryKind)
{
    const QByteArray json = R"({"a":[1,-2,1.0,2.5e-7,9223372036854775808,"\u00e9\"/",true,false,null],"b":{"c":{}}})";
    const std::optional<JSONValue> value = JSONValue::parse(json);
    ASSERT_TRUE(value);
    const std::optional<QByteArray> bytes = value->encoded();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(JSONValue::parse(*bytes), value);
    EXPECT_EQ(JSONValue::parse(*bytes)->encoded(), bytes);
    EXPECT_EQ(JSONValue::parse(*value->encoded(JSONValue::Format::Pretty)), value);
}

TEST(JSONValue, EqualityKeepsKindsApart)
{
    // NaN is unequal to itself, as in IEEE arithmetic, so a value that holds one does not equal
    // its own copy. The two zeros are equal even though they are written differently.
    const double nan = std::nan("");
    EXPECT_NE(JSONValue(1), JSONValue(1.0));
    EXPECT_NE(JSONValue(true), JSONValue(1));
    EXPECT_NE(JSONValue(), JSONValue(false));
    EXPECT_NE(JSONValue(""), JSONValue());
    EXPECT_NE(JSONValue(nan), JSONValue(nan));
    EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
    EXPECT_NE(JSONValue(Array {1, 2}), JSONValue(Array {2, 1}));
    EXPECT_NE(JSONValue(Array {}), JSONValue(Object {}));
    EXPECT_EQ(JSONValue(Object {{"a", 1}, {"b", nullptr}}), JSONValue(Object {{"b", nullptr}, {"a", 1}}));
    EXPECT_NE(JSONValue(Object {{"a", 1}}), JSONValue(Object {{"a", 1}, {"b", nullptr}}));
}

TEST(JSONValue, SubscriptFindsMembersOfObjectsOnly)
{
    // A member that is present and null gives a null value, while a missing one gives nothing, so
    // callers can tell them apart.
    const JSONValue object(Object {{"set", 1}, {"none", nullptr}});
    EXPECT_EQ(object[u"set"], JSONValue(1));
    EXPECT_EQ(object[u"none"], JSONValue());
    EXPECT_EQ(object[u"missing"], std::nullopt);
    // An array that contains "set" and the string "set" itself have no member of that name;
    // looking it up gives nothing and is no error.
    for (const JSONValue& other : {JSONValue(Array {"set"}), JSONValue("set"), JSONValue(), JSONValue(1)})
        EXPECT_EQ(other[u"set"], std::nullopt);

    // The accessors do not convert: the int 1 is no double, 1.0 is no int, and neither is the
    // string "1".
    EXPECT_EQ(JSONValue(1).doubleValue(), std::nullopt);
    EXPECT_EQ(JSONValue(1.0).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue("1").intValue(), std::nullopt);
}

TEST(JSONValue, AnyGivesQtsUntypedGraph)
{
    const QVariant any = JSONValue::parse(R"({"a":[1,1.5,"s",true,null],"b":{}})")->any();
    // Stops here on a wrong type or, below, a wrong length, because the indexing that follows
    // relies on both.
    ASSERT_EQ(any.typeId(), QMetaType::QVariantMap);
    const QVariantList list = any.toMap().value("a").toList();
    ASSERT_EQ(list.size(), 5);
    // Ints arrive as 64-bit LongLong, not as Int, and null as a variant holding nullptr, which is
    // different from an invalid variant.
    EXPECT_EQ(list[0].typeId(), QMetaType::LongLong);
    EXPECT_EQ(list[1].typeId(), QMetaType::Double);
    EXPECT_EQ(list[2].typeId(), QMetaType::QString);
    EXPECT_EQ(list[3].typeId(), QMetaType::Bool);
    EXPECT_EQ(list[4].typeId(), QMetaType::Nullptr);
    EXPECT_EQ(any.toMap().value("b").typeId(), QMetaType::QVariantMap);
}
