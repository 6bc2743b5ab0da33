/*
 * Checks the hot key value type by itself: its display text, its equality and its strict reading
 * from JSON.
 */
#include "Services/Settings/HotKeyCombo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

TEST(HotKeyComboTest, DisplayNamesModifiersInFixedOrderBeforeTheKey)
{
    // 0x1000 is Ctrl, 0x800 Alt, 0x200 Shift and 0x100 Super, and the names follow from the
    // highest bit to the lowest.
    EXPECT_EQ((HotKeyCombo {40, 0x1000 | 0x800 | 0x200 | 0x100, "K"}).display(), "Ctrl+Alt+Shift+Super+K");
    EXPECT_EQ((HotKeyCombo {35, 0x900, "P"}).display(), "Alt+Super+P");
    EXPECT_EQ((HotKeyCombo {38, 0x900, "J"}).display(), "Alt+Super+J");
    EXPECT_EQ((HotKeyCombo {38, 0, "J"}).display(), "J");
}

TEST(HotKeyComboTest, EqualityComparesAllThreeFields)
{
    const HotKeyCombo combo {35, 0x900, "P"};
    EXPECT_EQ(combo, (HotKeyCombo {35, 0x900, "P"}));
    // Each unequal combination differs in one field, so leaving that field out of the comparison
    // would fail here.
    EXPECT_NE(combo, (HotKeyCombo {36, 0x900, "P"}));
    EXPECT_NE(combo, (HotKeyCombo {35, 0x100, "P"}));
    EXPECT_NE(combo, (HotKeyCombo {35, 0x900, "Q"}));
}

TEST(HotKeyComboTest, JsonNeedsAllFieldsWithTheirTypes)
{
    struct Case {
        const char* json;
        std::optional<HotKeyCombo> expected;
    };
    // JSON has a single number type, so 35.0 is accepted as 35 but 35.5 is refused. 4294967295 is
    // the largest 32-bit unsigned value; one more is refused, not wrapped to 0.
    const Case cases[] = {
        {R"({"keyCode":35,"carbonModifiers":2304,"key":"P"})", HotKeyCombo {35, 2304, "P"}},
        {R"({"keyCode":35.0,"carbonModifiers":2304,"key":"P","extra":1})", HotKeyCombo {35, 2304, "P"}},
        {R"({"keyCode":4294967295,"carbonModifiers":0,"key":""})", HotKeyCombo {4294967295u, 0, ""}},
        {R"({"keyCode":4294967296,"carbonModifiers":0,"key":"P"})", std::nullopt},
        {R"({"keyCode":-1,"carbonModifiers":2304,"key":"P"})", std::nullopt},
        {R"({"keyCode":35.5,"carbonModifiers":2304,"key":"P"})", std::nullopt},
        {R"({"keyCode":"35","carbonModifiers":2304,"key":"P"})", std::nullopt},
        {R"({"keyCode":35,"key":"P"})", std::nullopt},
        {R"({"keyCode":35,"carbonModifiers":2304,"key":null})", std::nullopt},
        {R"([35,2304,"P"])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const QJsonDocument document = QJsonDocument::fromJson(c.json);
        // object() on an array document returns an empty object, so the array is passed on as an
        // array to test that very case.
        const QJsonValue value = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
        EXPECT_EQ(HotKeyCombo::fromJson(value), c.expected);
    }
    const HotKeyCombo combo {40, 0x1100, "K"};
    EXPECT_EQ(HotKeyCombo::fromJson(combo.toJson()), combo);
}

} // namespace
} // namespace pomarel
