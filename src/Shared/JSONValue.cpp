/*
 * Turns JSON text into JSONValue trees and trees back into text, and gives access to their
 * contents. Parsing feeds nlohmann's events to a handler that keeps a stack of open arrays and
 * objects; a finished container becomes an element or member of the one below it, and the last one
 * left is the result. Encoding walks the finished tree recursively and appends to one byte buffer.
 * Both directions stop at the same nesting limit, so whatever parses is shallow enough to be
 * written again. The accessors look at the stored alternative and convert nothing, which lets the
 * recursive walks dereference them once the kind is known.
 */
#include "Shared/JSONValue.h"

#include <QStringDecoder>
#include <QVariantList>
#include <QVariantMap>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace pomarel {

namespace {

// UTF-8 text (already checked by the reader) as a QString, keeping a leading
// U+FEFF, which QString::fromUtf8 would drop as a byte order mark.
QString fromUtf8(const std::string& text)
{
    // Without the flag, a key made of U+FEFF and "a" would come out as plain "a" and overwrite a
    // real member "a" of the same object.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(text.data(), qsizetype(text.size())));
}

} // namespace

// Builds a JSONValue straight from nlohmann's event parser. That parser is
// iterative, so only this handler's own stack grows with nesting, and it
// stops at JSONValue::maxDepth.
class JSONValueReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    // Set when the outermost value is complete; until then finished values live in m_frames.
    std::optional<JSONValue> result;
    // The reason parsing stopped. It can stay empty on failure, when an exception ended the parse;
    // parse() then uses a general message.
    QString error;

    bool null() override { return add(JSONValue()); }
    bool boolean(bool value) override { return add(JSONValue(value)); }
    bool number_integer(number_integer_t value) override { return add(JSONValue(qint64(value))); }
    bool number_unsigned(number_unsigned_t value) override
    {
        // Integers beyond the signed range (2^63 and up) are doubles that
        // are written back as the integers they were.
        if (value <= number_unsigned_t(std::numeric_limits<qint64>::max()))
            return add(JSONValue(qint64(value)));
        // The double is only the nearest value, so the digits travel with it: 12345678901234567890
        // is rounded as a number but written back digit for digit.
        return add(real(double(value), std::to_string(value)));
    }
    bool number_float(number_float_t value, const string_t& text) override
    {
        // An infinity has to be kept out here: with its text attached it would pass the writer,
        // which tests for finiteness only when a double has no text.
        if (!std::isfinite(value))
            return fail(QStringLiteral("a number is too large"));
        return add(real(double(value), text));
    }
    bool string(string_t& value) override { return add(JSONValue(fromUtf8(value))); }
    // The interface demands this override; JSON text has no binary values, only nlohmann's binary
    // formats do.
    bool binary(binary_t&) override { return fail(QStringLiteral("binary data is not JSON")); }

    bool start_object(std::size_t) override { return open(Frame::Object); }
    bool key(string_t& value) override
    {
        // The key waits in the object's own frame until its value is complete. In {"a":{"b":1}},
        // "a" stays in the outer frame while the inner object is built on top of it.
        m_frames.back().key = fromUtf8(value);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Frame::Array); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override
    {
        // A reason already recorded is kept. The position counts bytes read, so one is taken off
        // to give an offset from zero, like the one parse() reports for a NUL byte; the test for
        // zero keeps the unsigned subtraction from wrapping.
        if (error.isEmpty())
            error = QStringLiteral("not valid JSON at byte %1").arg(qulonglong(position ? position - 1 : 0));
        return false;
    }

private:
    // One array or object still being read. Only the container that matches the type is filled,
    // and the key is used for objects alone.
    struct Frame {
        enum Type { Array, Object } type;
        JSONValue::Array array;
        JSONValue::Object object;
        QString key;
    };
    // Innermost container last; empty before the outermost container opens and again after it
    // closes.
    std::vector<Frame> m_frames;

    // Goes through the private member because the public constructor from double leaves the text
    // unset.
    static JSONValue real(double value, std::string text)
    {
        JSONValue result;
        result.m_value = JSONValue::Real {value, std::make_shared<const std::string>(std::move(text))};
        return result;
    }
    bool fail(const QString& why)
    {
        error = why;
        return false;
    }
    bool open(Frame::Type type)
    {
        // Tested before the push, so 512 open containers are accepted and the 513th is refused,
        // the same bound the writer applies.
        if (m_frames.size() >= std::size_t(JSONValue::maxDepth))
            return fail(QStringLiteral("JSON is nested more than %1 levels deep").arg(JSONValue::maxDepth));
        m_frames.push_back(Frame {type, {}, {}, {}});
        return true;
    }
    bool close()
    {
        // The frame must be off the stack before add() runs, since add() puts the value into
        // whatever is then on top: the parent, or the result when nothing is left.
        Frame frame = std::move(m_frames.back());
        m_frames.pop_back();
        if (frame.type == Frame::Array)
            return add(JSONValue(std::move(frame.array)));
        return add(JSONValue(std::move(frame.object)));
    }
    bool add(JSONValue value)
    {
        // With no container open this is the whole document, which may also be a bare scalar such
        // as 42.
        if (m_frames.empty()) {
            result = std::move(value);
            return true;
        }
        Frame& top = m_frames.back();
        if (top.type == Frame::Array)
            top.array.push_back(std::move(value));
        else // A repeated key keeps its last value.
            top.object.insert_or_assign(std::move(top.key), std::move(value));
        return true;
    }
};

namespace {

// Code point order of UTF-16 text: units are compared as they are, except
// that surrogates (which stand for code points above U+FFFF) sort after
// every other unit.
inline char32_t orderKey(char16_t unit) noexcept
{
    // Moves surrogates up to 0xF800-0xFFFF and 0xE000-0xFFFF down to 0xD800-0xF7FF. U+FFFD gets
    // 0xF7FD, while U+1F600, which starts with 0xD83D, gets 0xF83D and so sorts after it, as its
    // code point requires.
    if (unit < 0xD800)
        return unit;
    return unit <= 0xDFFF ? char32_t(unit) + 0x2000 : char32_t(unit) - 0x800;
}

} // namespace

// Appends a value's JSON text to a buffer by recursion. Once a write returns false the buffer
// holds a broken fragment, so its content counts only after the outermost write has succeeded.
class JSONValueWriter {
public:
    explicit JSONValueWriter(JSONValue::Format format)
        : m_pretty(format == JSONValue::Format::Pretty)
    { }
    QByteArray out;

    // The depth is the number of containers already open around the value: zero for the outermost
    // one, and one more for what an array or object holds.
    bool write(const JSONValue& value, int depth)
    {
        switch (value.kind()) {
        case JSONValue::Kind::Null:
            out += "null";
            return true;
        case JSONValue::Kind::Bool:
            out += *value.boolValue() ? "true" : "false";
            return true;
        case JSONValue::Kind::Int: {
            // Room enough for the longest 64-bit integer, -9223372036854775808, which takes 20
            // characters.
            char buffer[24];
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, *value.intValue()).ptr;
            out.append(buffer, end - buffer);
            return true;
        }
        case JSONValue::Kind::Double: {
            const JSONValue::Real& real = std::get<JSONValue::Real>(value.m_value);
            // Text from a document is copied as it stands, so 1e2 remains 1e2; only a double made
            // in code, which has no text, is formatted here.
            if (!real.text)
                return writeDouble(real.value);
            out.append(real.text->data(), qsizetype(real.text->size()));
            return true;
        }
        case JSONValue::Kind::String:
            writeString(*value.stringValue());
            return true;
        case JSONValue::Kind::Array:
            return writeArray(*value.arrayValue(), depth + 1);
        case JSONValue::Kind::Object:
            return writeObject(*value.objectValue(), depth + 1);
        }
        return false;
    }

private:
    bool m_pretty;

    bool writeDouble(double value)
    {
        // JSON has no spelling for NaN or infinity, so the whole encoding fails rather than
        // writing something no parser accepts.
        if (!std::isfinite(value))
            return false;
        char buffer[32];
        // Without a precision, to_chars gives the shortest digits that read back as the same
        // double, at most 24 characters. 100.0 gives "100" and then gains ".0"; 1e300 gives
        // "1e+300" and is left alone.
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
        const QByteArrayView text(buffer, end - buffer);
        out += text;
        // "1" would read back as an int; "1.0" stays a double.
        if (!text.contains('.') && !text.contains('e'))
            out += ".0";
        return true;
    }

    void writeString(const QString& text)
    {
        static const char hex[] = "0123456789abcdef";
        out += '"';
        const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
        const qsizetype size = text.size();
        for (qsizetype i = 0; i < size; ++i) {
            char32_t c = units[i];
            if (c < 0x80) {
                switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (c < 0x20) {
                        const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                        out.append(escape, sizeof escape);
                    } else {
                        out += char(c);
                    }
                }
                continue;
            }
            if (c >= 0xD800 && c <= 0xDFFF) {
                // A high surrogate followed by a low one is joined, and the index moves past the
                // low one so that it is not written again. 0xD83D 0xDE00 gives 0x10000 + 0xF400 +
                // 0x200 = 0x1F600. A surrogate without its partner becomes U+FFFD, since UTF-8
                // cannot carry it.
                if (c <= 0xDBFF && i + 1 < size && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
                    c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
                else
                    c = 0xFFFD;
            }
            appendUtf8(c);
        }
        out += '"';
    }

    // Expects 0x80 or more, as ASCII is handled by the caller. The branches write the lead byte
    // and any middle bytes, and the last line adds the final six bits for every length: U+00E9
    // becomes C3 A9.
    void appendUtf8(char32_t c)
    {
        if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
        }
        out += char(0x80 | (c & 0x3F));
    }

    void newline(int depth)
    {
        if (!m_pretty)
            return;
        out += '\n';
        out.append(qsizetype(depth) * 2, ' ');
    }

    bool writeArray(const JSONValue::Array& array, int depth)
    {
        // The depth already counts this array, so 512 passes and 513 fails; this also bounds the
        // recursion for values built in code.
        if (depth > JSONValue::maxDepth)
            return false;
        out += '[';
        bool first = true;
        for (const JSONValue& element : array) {
            if (!first)
                out += ',';
            first = false;
            newline(depth);
            if (!write(element, depth))
                return false;
        }
        // The closing bracket goes one level back, in line with the start of the line that opened
        // it. An empty array skips this and stays [] in pretty form too.
        if (!array.empty())
            newline(depth - 1);
        out += ']';
        return true;
    }

    bool writeObject(const JSONValue::Object& object, int depth)
    {
        if (depth > JSONValue::maxDepth)
            return false;
        out += '{';
        bool first = true;
        // The map iterates in KeyOrder, so the members come out sorted without any work here.
        for (const auto& [key, member] : object) {
            if (!first)
                out += ',';
            first = false;
            newline(depth);
            writeString(key);
            out += m_pretty ? ": " : ":";
            if (!write(member, depth))
                return false;
        }
        if (!object.empty())
            newline(depth - 1);
        out += '}';
        return true;
    }
};

// The first differing unit decides; if one key is a prefix of the other, the shorter comes first.
// Lookups and insertion both rely on this order, so changing it changes the written order as well.
bool JSONValue::KeyOrder::operator()(QStringView a, QStringView b) const noexcept
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x != y)
            return orderKey(x) < orderKey(y);
    }
    return a.size() < b.size();
}

// The error text is touched only on failure, so a caller's string keeps its earlier content after
// a success.
std::optional<JSONValue> JSONValue::parse(QByteArrayView json, QString* error)
{
    // A NUL byte is never valid JSON text, and nlohmann's reader would take it
    // for the end of the input and ignore whatever follows.
    if (const qsizetype nul = json.indexOf('\0'); nul >= 0) {
        if (error)
            *error = QStringLiteral("not valid JSON at byte %1").arg(nul);
        return std::nullopt;
    }
    JSONValueReader builder;
    bool ok = false;
    try {
        // By default the parser insists on reaching the end of the input, which is how trailing
        // bytes such as the second value in "1 2" are refused.
        ok = nlohmann::json::sax_parse(json.begin(), json.end(), &builder);
    } catch (const std::exception&) {
        // The event parser reports errors through parse_error(); anything
        // thrown besides (out of memory) still only means "not parsed".
        ok = false;
    }
    if (ok && builder.result)
        return std::move(builder.result);
    if (error)
        *error = builder.error.isEmpty() ? QStringLiteral("not valid JSON") : builder.error;
    return std::nullopt;
}

std::optional<QByteArray> JSONValue::encoded(Format format) const
{
    JSONValueWriter writer(format);
    // All or nothing: a value that cannot be written anywhere in the tree discards the text
    // produced so far.
    if (!writer.write(*this, 0))
        return std::nullopt;
    return std::move(writer.out);
}

std::optional<bool> JSONValue::boolValue() const noexcept
{
    if (const bool* value = std::get_if<bool>(&m_value))
        return *value;
    return std::nullopt;
}

std::optional<qint64> JSONValue::intValue() const noexcept
{
    if (const qint64* value = std::get_if<qint64>(&m_value))
        return *value;
    return std::nullopt;
}

std::optional<double> JSONValue::doubleValue() const noexcept
{
    if (const Real* value = std::get_if<Real>(&m_value))
        return value->value;
    return std::nullopt;
}

std::optional<QString> JSONValue::stringValue() const
{
    if (const QString* value = std::get_if<QString>(&m_value))
        return *value;
    return std::nullopt;
}

// The pointer leads into storage shared by the copies of this value and is valid only while one of
// them lives. An empty array gives a pointer to an empty vector; null means another kind.
const JSONValue::Array* JSONValue::arrayValue() const noexcept
{
    if (const auto* value = std::get_if<std::shared_ptr<const Array>>(&m_value))
        return value->get();
    return nullptr;
}

const JSONValue::Object* JSONValue::objectValue() const noexcept
{
    if (const auto* value = std::get_if<std::shared_ptr<const Object>>(&m_value))
        return value->get();
    return nullptr;
}

std::optional<JSONValue> JSONValue::operator[](QStringView key) const
{
    const Object* object = objectValue();
    if (!object)
        return std::nullopt;
    // The comparator is transparent, so the view is looked up without building a QString.
    const auto found = object->find(key);
    if (found == object->end())
        return std::nullopt;
    return found->second;
}

std::optional<QString> JSONValue::stringMember(QStringView key) const
{
    const Object* object = objectValue();
    if (!object)
        return std::nullopt;
    const auto found = object->find(key);
    return found == object->end() ? std::nullopt : found->second.stringValue();
}

// Converts recursively, and numbers lose their document text: 1.50 becomes plain 1.5. Objects
// become a QVariantMap, which sorts by QString's own order rather than by KeyOrder.
QVariant JSONValue::any() const
{
    switch (kind()) {
    case Kind::Null:
        // A valid variant holding nullptr, distinct from the invalid variant that a
        // default-constructed QVariant is.
        return QVariant::fromValue(nullptr);
    case Kind::Bool:
        return *boolValue();
    case Kind::Int:
        return QVariant(qlonglong(*intValue()));
    case Kind::Double:
        return *doubleValue();
    case Kind::String:
        return *stringValue();
    case Kind::Array: {
        QVariantList list;
        list.reserve(qsizetype(arrayValue()->size()));
        for (const JSONValue& element : *arrayValue())
            list.append(element.any());
        return list;
    }
    case Kind::Object: {
        QVariantMap map;
        for (const auto& [key, member] : *objectValue())
            map.insert(key, member.any());
        return map;
    }
    }
    return {};
}

bool operator==(const JSONValue& a, const JSONValue& b)
{
    // Differing kinds end the comparison, so 1 and 1.0 are unequal; after this the payloads on
    // both sides can be dereferenced.
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case JSONValue::Kind::Null:
        return true;
    case JSONValue::Kind::Bool:
        return a.boolValue() == b.boolValue();
    case JSONValue::Kind::Int:
        return a.intValue() == b.intValue();
    case JSONValue::Kind::Double:
        // Only the numbers count, not their text: 1.50 equals 1.5 although the two are encoded
        // differently.
        return *a.doubleValue() == *b.doubleValue();
    case JSONValue::Kind::String:
        return *std::get_if<QString>(&a.m_value) == *std::get_if<QString>(&b.m_value);
    case JSONValue::Kind::Array:
        return *a.arrayValue() == *b.arrayValue();
    case JSONValue::Kind::Object:
        // Both maps have the same order, so members are compared pair by pair and the order of
        // keys in the source documents plays no part.
        return *a.objectValue() == *b.objectValue();
    }
    return false;
}

} // namespace pomarel
