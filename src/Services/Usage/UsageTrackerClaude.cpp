/*
 * Turns a buffer of JSON lines into usage entries with token counts and, where the model has a
 * price, a cost. claudeEntries() has forEachLine() hand it the lines that hold a usage object,
 * finds their fields with LineFields, cuts these out with valueAt() and objectAt(), and gives the
 * object to claudeUsage(), which reads it with UsageReader and prices it. The line as a whole is
 * not parsed as JSON: fields are found by text with no space around the colon, and only the usage
 * object has its syntax checked. Lines without a timestamp or a readable usage object yield no
 * entry.
 */
#include "Services/Usage/ModelPricing.h"
#include "Services/Usage/UsageTracker.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstring>

namespace pomarel {

namespace {

// The check on `from` keeps the subtraction below from going negative, and makes an empty haystack
// a miss even for an empty needle.
const char* find(QByteArrayView haystack, QByteArrayView needle, qsizetype from = 0)
{
    if (from >= haystack.size())
        return nullptr;
    return static_cast<const char*>(
        ::memmem(haystack.data() + from, size_t(haystack.size() - from), needle.data(), size_t(needle.size())));
}

// A small reader of the usage object: checks that the bytes are one JSON
// object and picks out its whole-number members and those of its
// "cache_creation" object.
class UsageReader {
public:
    explicit UsageReader(QByteArrayView text)
        : m_text(text)
    { }

    // A member that is missing or not a number stays 0, so zero and absent look the same to the
    // caller. Where a name occurs twice, the later number replaces the earlier one.
    struct Counts {
        qint64 input = 0;
        qint64 output = 0;
        qint64 cacheRead = 0;
        qint64 cacheWrite = 0;
        bool split = false; // a "cache_creation" object was there
        qint64 fiveMinute = 0;
        qint64 oneHour = 0;
    };

    // Good for one call per reader, since m_at and m_counts are not reset. Anything but white
    // space after the closing brace fails the whole read, so no counts come out of a text that is
    // valid only in part.
    std::optional<Counts> read()
    {
        skipSpace();
        if (!object(0))
            return std::nullopt;
        skipSpace();
        if (m_at != m_text.size())
            return std::nullopt;
        return m_counts;
    }

private:
    // Where the next value belongs. `split` stands for the nested object rather than a count, so
    // slot() has no place for it, nor for `none`.
    enum class Slot { none, input, output, cacheRead, cacheWrite, split, fiveMinute, oneHour };

    void skipSpace()
    {
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            ++m_at;
        }
    }

    // On a miss the space stays skipped but the character is not consumed, which lets the loops in
    // value() and object() try a comma first and then the closing bracket.
    bool expect(char c)
    {
        skipSpace();
        if (m_at >= m_text.size() || m_text[m_at] != c)
            return false;
        ++m_at;
        return true;
    }

    // A string; its raw bytes (escapes kept) in `raw`.
    bool string(QByteArrayView* raw)
    {
        skipSpace();
        if (m_at >= m_text.size() || m_text[m_at] != '"')
            return false;
        const qsizetype start = ++m_at;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == '\\') {
                // An escape is stepped over as a pair, so that an escaped quote does not end the
                // string. After a backslash in last place m_at is past the end, the loop stops and
                // the string fails.
                m_at += 2;
                continue;
            }
            // JSON allows no raw control characters in strings. The cast keeps bytes from 0x80 on,
            // negative where char is signed, from being taken for them.
            if (uchar(c) < 0x20)
                return false;
            if (c == '"') {
                if (raw)
                    *raw = m_text.sliced(start, m_at - start);
                ++m_at;
                return true;
            }
            ++m_at;
        }
        return false;
    }

    // A number as a whole count: non-finite, negative or too large numbers
    // count as absent (0); fractions are cut toward zero.
    bool number(qint64* into)
    {
        // The scan settles where the number ends, then the conversion has to use up exactly those
        // bytes. False means bad syntax and fails the whole read, whereas an unusable value
        // returns true and stores 0: 1.9 gives 1, 1e3 gives 1000, -5 gives 0.
        const qsizetype start = m_at;
        if (m_at < m_text.size() && m_text[m_at] == '-')
            ++m_at;
        const qsizetype intStart = m_at;
        while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9')
            ++m_at;
        if (m_at == intStart)
            return false;
        if (m_at < m_text.size() && m_text[m_at] == '.') {
            const qsizetype fraction = ++m_at;
            while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9')
                ++m_at;
            if (m_at == fraction)
                return false;
        }
        if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
            ++m_at;
            if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-'))
                ++m_at;
            const qsizetype exponent = m_at;
            while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9')
                ++m_at;
            if (m_at == exponent)
                return false;
        }
        if (!into)
            return true;
        double value = 0;
        const auto [end, error] = std::from_chars(m_text.data() + start, m_text.data() + m_at, value);
        *into = 0;
        if (error != std::errc() || end != m_text.data() + m_at)
            return true; // out of range for a double: absent
        // The bound is 2 to the 63rd, the first double too large for qint64; casting it would be
        // undefined.
        if (!std::isfinite(value) || value < 0 || value >= 9223372036854775808.0)
            return true;
        *into = qint64(std::trunc(value));
        return true;
    }

    bool literal(const char* word)
    {
        const size_t length = std::strlen(word);
        if (m_at + qsizetype(length) > m_text.size() || std::memcmp(m_text.data() + m_at, word, length) != 0)
            return false;
        m_at += qsizetype(length);
        return true;
    }

    // Null makes number() check the syntax and store nothing, so a "cache_creation" that is a
    // plain number is read over without setting `split`.
    qint64* slot(Slot which)
    {
        switch (which) {
        case Slot::input:
            return &m_counts.input;
        case Slot::output:
            return &m_counts.output;
        case Slot::cacheRead:
            return &m_counts.cacheRead;
        case Slot::cacheWrite:
            return &m_counts.cacheWrite;
        case Slot::fiveMinute:
            return &m_counts.fiveMinute;
        case Slot::oneHour:
            return &m_counts.oneHour;
        default:
            return nullptr;
        }
    }

    // Reads one value of any kind and stores it only if it is a number with a slot. `depth` bounds
    // the recursion shared with object(), so deeply nested text fails instead of using up the
    // stack.
    bool value(int depth, Slot which)
    {
        skipSpace();
        if (m_at >= m_text.size() || depth > 32)
            return false;
        const char c = m_text[m_at];
        if (c == '{') {
            if (which == Slot::split)
                m_counts.split = true;
            // -1 marks the one nested object whose members count. Others get a depth above 0,
            // where object() matches no names, so an "input_tokens" deeper down is passed over.
            return object(which == Slot::split ? -1 : depth + 1);
        }
        if (c == '[') {
            ++m_at;
            skipSpace();
            // The loop below wants a value first and would fail on an empty array, so that is
            // settled here.
            if (m_at < m_text.size() && m_text[m_at] == ']') {
                ++m_at;
                return true;
            }
            do {
                if (!value(depth + 1, Slot::none))
                    return false;
            } while (expect(','));
            return expect(']');
        }
        if (c == '"')
            return string(nullptr);
        if (c == '-' || (c >= '0' && c <= '9'))
            return number(slot(which));
        return literal("true") || literal("false") || literal("null");
    }

    // depth 0: the usage object; -1: its "cache_creation" object.
    bool object(int depth)
    {
        if (!expect('{'))
            return false;
        skipSpace();
        // As with arrays, the empty case cannot go through the loop. Since the loop wants a name
        // after each comma, a trailing comma fails.
        if (m_at < m_text.size() && m_text[m_at] == '}') {
            ++m_at;
            return true;
        }
        do {
            QByteArrayView name;
            if (!string(&name) || !expect(':'))
                return false;
            // Names are compared as raw bytes, so one written with escapes matches none of these
            // and its value is only read over.
            Slot which = Slot::none;
            if (depth == 0) {
                if (name == "input_tokens")
                    which = Slot::input;
                else if (name == "output_tokens")
                    which = Slot::output;
                else if (name == "cache_read_input_tokens")
                    which = Slot::cacheRead;
                else if (name == "cache_creation_input_tokens")
                    which = Slot::cacheWrite;
                else if (name == "cache_creation")
                    which = Slot::split;
            } else if (depth == -1) {
                if (name == "ephemeral_5m_input_tokens")
                    which = Slot::fiveMinute;
                else if (name == "ephemeral_1h_input_tokens")
                    which = Slot::oneHour;
            }
            // The -1 is a mark, not a depth: the members of "cache_creation" go on at 1, the level
            // they are really at, so the limit in value() holds for them too.
            if (!value(depth < 0 ? 1 : depth, which))
                return false;
        } while (expect(','));
        return expect('}');
    }

    // Not owned: the bytes have to outlive the reader.
    QByteArrayView m_text;
    qsizetype m_at = 0;
    Counts m_counts;
};

} // namespace

// Searches for the quoted name, colon, quote and prefix as one text, so only members written
// without spaces match. The value includes the prefix and is the undecoded text up to the next
// quote. For name id and prefix msg_ the search text has 10 bytes and the value starts 10 - 4 = 6
// bytes after the hit.
std::optional<QString> UsageTracker::stringField(
    QByteArrayView name, QByteArrayView line, QByteArrayView valuePrefix, bool last)
{
    QByteArray needle;
    needle.reserve(name.size() + valuePrefix.size() + 5);
    needle.append('"').append(name).append("\":\"").append(valuePrefix);
    const char* hit = find(line, needle);
    if (!hit)
        return std::nullopt;
    if (last) {
        // Going on one byte after each hit leaves the last one in `hit`.
        while (const char* next = find(line, needle, hit - line.data() + 1))
            hit = next;
    }
    const qsizetype valueStart = hit - line.data() + needle.size() - valuePrefix.size();
    const char* quote = static_cast<const char*>(
        std::memchr(line.data() + valueStart, '"', size_t(line.size() - valueStart)));
    if (!quote)
        return std::nullopt;
    return QString::fromUtf8(line.data() + valueStart, quote - (line.data() + valueStart));
}

// The view returned points into `line`, both braces included, and lives only as long as those
// bytes. Counting starts at the brace that ends the search text and stops where the depth is back
// at 0; a line that ends sooner gives nothing.
std::optional<QByteArrayView> UsageTracker::objectField(QByteArrayView name, QByteArrayView line)
{
    QByteArray needle;
    needle.reserve(name.size() + 4);
    needle.append('"').append(name).append("\":{");
    const char* hit = find(line, needle);
    if (!hit)
        return std::nullopt;
    const qsizetype open = hit - line.data() + needle.size() - 1;
    int depth = 0;
    for (qsizetype i = open; i < line.size(); ++i) {
        if (line[i] == '{') {
            ++depth;
        } else if (line[i] == '}') {
            if (--depth == 0)
                return line.sliced(open, i - open + 1);
        }
    }
    return std::nullopt;
}

// Counts come back even for a model without a price, with `cost` left as TokenUsage sets it up.
// Only an object that UsageReader rejects gives nothing.
std::optional<TokenUsage> UsageTracker::claudeUsage(QByteArrayView usageObject, const QString& model)
{
    const std::optional<UsageReader::Counts> counts = UsageReader(usageObject).read();
    if (!counts)
        return std::nullopt;
    TokenUsage usage;
    usage.input = counts->input;
    usage.output = counts->output;
    usage.cacheRead = counts->cacheRead;
    usage.cacheWrite = counts->cacheWrite;
    const std::optional<ModelPricing::Price> price = ModelPricing::price(model);
    if (!price)
        return usage;
    // Writes the split leaves out are priced as five-minute writes.
    double fiveMinute = double(counts->cacheWrite);
    double oneHour = 0;
    if (counts->split) {
        oneHour = double(counts->oneHour);
        // Of 1000 writes with 600 one-hour and 300 five-minute ones, 100 are unsplit, so 400 are
        // priced as five-minute writes. Where the split adds up to more than the total, max()
        // keeps the negative rest from lowering the cost.
        const double unsplit = double(counts->cacheWrite) - double(counts->oneHour) - double(counts->fiveMinute);
        fiveMinute = double(counts->fiveMinute) + std::max(unsplit, 0.0);
    }
    // Prices are per million tokens, hence the last factor. At an input price of 3, a million
    // five-minute writes cost 3.75, one-hour writes 6, and cache reads 0.3 unless the model has a
    // cache price of its own.
    const double cacheRead = price->cacheRead.value_or(0.1 * price->input);
    usage.cost = (double(usage.input) * price->input + double(usage.output) * price->output
                     + fiveMinute * price->input * 1.25 + oneHour * price->input * 2 + double(usage.cacheRead) * cacheRead)
        * 0.000001;
    return usage;
}

namespace {

// The fields of one usage line, found in one pass over it: every field's
// search text starts with a double quote, so each hit starts at one of the
// line's quotes, and checking the text after each quote in order finds the
// same first (or last) hit a search per field would.
struct LineFields {
    const char* timestamp = nullptr; // where each value starts
    const char* usage = nullptr; // the opening brace
    const char* id = nullptr;
    const char* request = nullptr;
    const char* model = nullptr;
    const char* session = nullptr;
    const char* cwd = nullptr; // the last one

    // Closing quotes and those inside values are tried too, since only the text after a quote
    // decides. The pointers go into `line`, so they last no longer than its bytes.
    explicit LineFields(QByteArrayView line)
    {
        const char* const end = line.data() + line.size();
        const char* quote = static_cast<const char*>(std::memchr(line.data(), '"', size_t(line.size())));
        while (quote) {
            const char* name = quote + 1;
            const size_t left = size_t(end - name);
            // match() reads the first byte, and a quote at the very end of the line has none after
            // it.
            if (left > 0)
                match(name, left);
            quote = static_cast<const char*>(std::memchr(name, '"', left));
        }
    }

private:
    // Whether `text` (of `left` bytes) starts with `what`; then where the
    // value starts in `into`, unless a first hit is already there.
    template <size_t N>
    static void take(const char* text, size_t left, const char (&what)[N], size_t valueAt, const char*& into, bool last = false)
    {
        // N counts the literal's terminating zero, hence N - 1. The length test comes before the
        // compare, so nothing past the line is read.
        if ((into && !last) || left < N - 1 || std::memcmp(text, what, N - 1) != 0)
            return;
        into = text + valueAt;
    }

    void match(const char* name, size_t left)
    {
        // The first letter picks the one candidate, so a quote costs at most one compare. The
        // number is where the value starts: timestamp has 9 letters and 3 characters of
        // punctuation follow, so 12. For usage it is 5 + 2, the brace itself; id and model keep
        // msg_ and claude- as part of the value.
        switch (*name) {
        case 't':
            take(name, left, "timestamp\":\"", 12, timestamp);
            break;
        case 'u':
            take(name, left, "usage\":{", 7, usage);
            break;
        case 'i':
            take(name, left, "id\":\"msg_", 5, id);
            break;
        case 'r':
            take(name, left, "requestId\":\"", 12, request);
            break;
        case 'm':
            take(name, left, "model\":\"claude-", 8, model);
            break;
        case 's':
            take(name, left, "sessionId\":\"", 12, session);
            break;
        case 'c':
            take(name, left, "cwd\":\"", 6, cwd, true);
            break;
        default:
            break;
        }
    }
};

// The text from `start` up to the next quote in `line`; nothing without one.
std::optional<QByteArrayView> valueAt(QByteArrayView line, const char* start)
{
    if (!start)
        return std::nullopt;
    const char* const end = line.data() + line.size();
    const char* quote = static_cast<const char*>(std::memchr(start, '"', size_t(end - start)));
    if (!quote)
        return std::nullopt;
    return QByteArrayView(start, quote - start);
}

// The object whose opening brace is at `open`, braces counted byte by byte.
std::optional<QByteArrayView> objectAt(QByteArrayView line, const char* open)
{
    if (!open)
        return std::nullopt;
    // A line cut off inside the object does not get back to depth 0 and gives nothing.
    int depth = 0;
    for (const char* at = open; at < line.data() + line.size(); ++at) {
        if (*at == '{') {
            ++depth;
        } else if (*at == '}') {
            if (--depth == 0)
                return QByteArrayView(open, at - open + 1);
        }
    }
    return std::nullopt;
}

// The bytes as UTF-8, invalid sequences replaced (as text made from them
// would hold them).
QByteArray validUtf8(QByteArrayView bytes)
{
    // ASCII text is valid as it stands and is just copied; other text goes through UTF-16 and
    // back.
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
    return ascii ? bytes.toByteArray() : QString::fromUtf8(bytes).toUtf8();
}

// A text made once per distinct value: lines of one file repeat their
// session, model and folder.
class Repeated {
public:
    // Only the latest value is kept, so a text that comes back after a different one is made anew.
    QString text(QByteArrayView bytes)
    {
        // m_known matters when the first value is empty: it equals the empty m_bytes and would be
        // answered with a text not yet made.
        if (!m_known || bytes != QByteArrayView(m_bytes)) {
            m_bytes = bytes.toByteArray();
            m_text = QString::fromUtf8(bytes);
            m_known = true;
        }
        return m_text;
    }

private:
    bool m_known = false;
    QByteArray m_bytes;
    QString m_text;
};

} // namespace

// Entries come in the order of the lines, each with its line's start as an offset into `buffer`.
// An empty `since` lets lines of any time through.
QList<UsageTracker::ClaudeLine> UsageTracker::claudeEntries(QByteArrayView buffer, QByteArrayView since)
{
    static const QList<QByteArray> marker {QByteArrayLiteral("\"usage\":{")};
    QList<ClaudeLine> entries;
    // One for each field: in a shared one, the session, model and folder of a line would push each
    // other out.
    Repeated sessions;
    Repeated models;
    Repeated folders;
    forEachLine(buffer, marker, [&](QByteArrayView line, qsizetype offset) {
        const LineFields fields(line);
        const std::optional<QByteArrayView> stampBytes = valueAt(line, fields.timestamp);
        if (!stampBytes)
            return;
        const QByteArray stamp = validUtf8(*stampBytes);
        // Bytes are compared, not times. That gives time order as long as both stamps have the
        // fixed-width UTC form that stamp() writes. Testing this first spares old lines the
        // reading and pricing below.
        if (!since.isEmpty() && QByteArrayView(stamp) < since)
            return;
        const std::optional<QByteArrayView> usageBytes = objectAt(line, fields.usage);
        if (!usageBytes)
            return;
        ClaudeLine entry;
        const std::optional<QByteArrayView> model = valueAt(line, fields.model);
        entry.model = model ? models.text(*model) : QString();
        const std::optional<TokenUsage> usage = claudeUsage(*usageBytes, entry.model);
        if (!usage)
            return;
        const std::optional<QByteArrayView> id = valueAt(line, fields.id);
        const std::optional<QByteArrayView> request = valueAt(line, fields.request);
        // A missing half is left empty, as in msg_1| for a line without a request; a line with
        // neither gets no key.
        if (id || request)
            entry.key = validUtf8(id.value_or(QByteArrayView())) + '|' + validUtf8(request.value_or(QByteArrayView()));
        const std::optional<QByteArrayView> session = valueAt(line, fields.session);
        entry.session = session ? sessions.text(*session) : QString();
        if (const std::optional<QByteArrayView> cwd = valueAt(line, fields.cwd))
            entry.cwd = folders.text(*cwd);
        entry.stamp = stamp;
        entry.usage = *usage;
        entry.offset = offset;
        entries.append(std::move(entry));
    });
    return entries;
}

} // namespace pomarel
