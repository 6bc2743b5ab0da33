#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QVariant>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pomarel {

// One JSON document as a typed value: the form in which hook requests, agent
// event payloads, tool arguments, replies and the Codex protocol are handled.
//
// A value is immutable once built and cheap to copy: arrays and objects are
// shared between copies, so values can be passed between threads freely.
// Integers and doubles are distinct kinds (int(1) != double(1)); doubles
// compare numerically, so a NaN is not equal to itself.
//
// A double read from a document keeps the number's text as the document wrote
// it, and is written back in that text: a file that is read, changed
// elsewhere and written again keeps 1e2, 1.50 and 12345678901234567890 as they
// were, not as 100.0, 1.5 and 12345678901234567168.0.
class JSONValue {
public:
    enum class Kind { Bool, Int, Double, String, Array, Object, Null };

    // Orders object keys by Unicode code point (the order of their UTF-8
    // bytes), the order in which encoded() writes them.
    struct KeyOrder {
        using is_transparent = void;
        bool operator()(QStringView a, QStringView b) const noexcept;
    };
    using Array = std::vector<JSONValue>;
    using Object = std::map<QString, JSONValue, KeyOrder>;

    // The deepest nesting of arrays and objects that parse() accepts and
    // encoded() writes; deeper documents are refused rather than risking the
    // stack.
    static constexpr int maxDepth = 512;

    JSONValue() noexcept = default; // null
    JSONValue(std::nullptr_t) noexcept { }
    JSONValue(bool value) noexcept
        : m_value(value)
    { }
    JSONValue(int value) noexcept
        : m_value(qint64(value))
    { }
    JSONValue(qint64 value) noexcept
        : m_value(value)
    { }
    JSONValue(double value) noexcept
        : m_value(Real {value, nullptr})
    { }
    JSONValue(QString value)
        : m_value(std::move(value))
    { }
    JSONValue(const char* utf8)
        : m_value(QString::fromUtf8(utf8))
    { }
    JSONValue(Array value)
        : m_value(std::make_shared<const Array>(std::move(value)))
    { }
    JSONValue(Object value)
        : m_value(std::make_shared<const Object>(std::move(value)))
    { }
    // Any other pointer would silently become a bool.
    template <typename T> JSONValue(const T*) = delete;

    // Reads one JSON document (RFC 8259; a leading UTF-8 byte order mark is
    // skipped). JSON true/false are Booleans, a number without fraction or
    // exponent that fits in 64 signed bits is an int, every other number a
    // double; numbers beyond the double range, invalid UTF-8, unpaired
    // surrogate escapes, trailing bytes and nesting deeper than maxDepth are
    // refused. On failure nothing is returned and `error` (when given) says why.
    static std::optional<JSONValue> parse(QByteArrayView json, QString* error = nullptr);

    enum class Format { Compact, Pretty };
    // The value as UTF-8 JSON: object keys in ascending code-point order, "/"
    // not escaped, non-ASCII characters written as they are, doubles read from
    // a document in the text they were read from, other doubles in their
    // shortest exact form with ".0" added where they would otherwise read back
    // as an integer. Equal values built in code give identical bytes. Nothing when the value
    // holds a NaN or an infinity, or is nested deeper than maxDepth. Pretty
    // output puts each member and element on its own line, indented by two
    // spaces. An unpaired UTF-16 surrogate in a string is written as U+FFFD.
    std::optional<QByteArray> encoded(Format format = Format::Compact) const;

    Kind kind() const noexcept { return Kind(m_value.index()); }
    bool isNull() const noexcept { return kind() == Kind::Null; }
    bool isBool() const noexcept { return kind() == Kind::Bool; }
    bool isInt() const noexcept { return kind() == Kind::Int; }
    bool isDouble() const noexcept { return kind() == Kind::Double; }
    bool isString() const noexcept { return kind() == Kind::String; }
    bool isArray() const noexcept { return kind() == Kind::Array; }
    bool isObject() const noexcept { return kind() == Kind::Object; }

    // The payload when the value is of that kind; nothing otherwise (an int
    // is not a double and a double is not an int).
    std::optional<bool> boolValue() const noexcept;
    std::optional<qint64> intValue() const noexcept;
    std::optional<double> doubleValue() const noexcept;
    std::optional<QString> stringValue() const;
    const Array* arrayValue() const noexcept;
    const Object* objectValue() const noexcept;

    // The member named `key` when this is an object that has it (a member
    // whose value is JSON null gives null); nothing for a missing member and
    // for every value that is not an object.
    std::optional<JSONValue> operator[](QStringView key) const;
    // The member named `key` when this is an object and that member is a
    // string; nothing otherwise.
    std::optional<QString> stringMember(QStringView key) const;

    // The value as Qt's untyped JSON graph: bool, qint64, double, QString,
    // QVariantList, QVariantMap, and a std::nullptr_t variant for null.
    QVariant any() const;

    friend bool operator==(const JSONValue& a, const JSONValue& b);

private:
    friend class JSONValueReader;
    friend class JSONValueWriter;

    // A double, with the text a document gave it in (none for one made here).
    struct Real {
        double value = 0;
        std::shared_ptr<const std::string> text;
    };

    // Alternatives in the order of Kind.
    std::variant<bool, qint64, Real, QString, std::shared_ptr<const Array>, std::shared_ptr<const Object>,
        std::nullptr_t>
        m_value {nullptr};
};

} // namespace pomarel
