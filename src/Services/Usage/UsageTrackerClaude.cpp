#include "Services/Usage/ModelPricing.h"
#include "Services/Usage/UsageTracker.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace pomarel {

namespace {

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

    struct Counts {
        qint64 input = 0;
        qint64 output = 0;
        qint64 cacheRead = 0;
        qint64 cacheWrite = 0;
        bool split = false; // a "cache_creation" object was there
        qint64 fiveMinute = 0;
        qint64 oneHour = 0;
    };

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
                m_at += 2;
                continue;
            }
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

    bool value(int depth, Slot which)
    {
        skipSpace();
        if (m_at >= m_text.size() || depth > 32)
            return false;
        const char c = m_text[m_at];
        if (c == '{') {
            if (which == Slot::split)
                m_counts.split = true;
            return object(which == Slot::split ? -1 : depth + 1);
        }
        if (c == '[') {
            ++m_at;
            skipSpace();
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
        if (m_at < m_text.size() && m_text[m_at] == '}') {
            ++m_at;
            return true;
        }
        do {
            QByteArrayView name;
            if (!string(&name) || !expect(':'))
                return false;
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
            if (!value(depth < 0 ? 1 : depth, which))
                return false;
        } while (expect(','));
        return expect('}');
    }

    QByteArrayView m_text;
    qsizetype m_at = 0;
    Counts m_counts;
};

} // namespace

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
        const double unsplit = double(counts->cacheWrite) - double(counts->oneHour) - double(counts->fiveMinute);
        fiveMinute = double(counts->fiveMinute) + std::max(unsplit, 0.0);
    }
    const double cacheRead = price->cacheRead.value_or(0.1 * price->input);
    usage.cost = (double(usage.input) * price->input + double(usage.output) * price->output
                     + fiveMinute * price->input * 1.25 + oneHour * price->input * 2 + double(usage.cacheRead) * cacheRead)
        * 0.000001;
    return usage;
}

QList<UsageTracker::ClaudeLine> UsageTracker::claudeEntries(QByteArrayView buffer, QByteArrayView since)
{
    static const QList<QByteArray> marker {QByteArrayLiteral("\"usage\":{")};
    QList<ClaudeLine> entries;
    QString lastSession;
    QString lastModel;
    forEachLine(buffer, marker, [&](QByteArrayView line, qsizetype offset) {
        const std::optional<QString> stampText = stringField("timestamp", line);
        if (!stampText)
            return;
        const QByteArray stamp = stampText->toUtf8();
        if (!since.isEmpty() && QByteArrayView(stamp) < since)
            return;
        const std::optional<QByteArrayView> usageBytes = objectField("usage", line);
        if (!usageBytes)
            return;
        ClaudeLine entry;
        entry.model = stringField("model", line, "claude-").value_or(QString());
        if (entry.model == lastModel)
            entry.model = lastModel; // share one copy of the repeated text
        else
            lastModel = entry.model;
        const std::optional<TokenUsage> usage = claudeUsage(*usageBytes, entry.model);
        if (!usage)
            return;
        const std::optional<QString> id = stringField("id", line, "msg_");
        const std::optional<QString> request = stringField("requestId", line);
        if (id || request)
            entry.key = (id.value_or(QString()) + u'|' + request.value_or(QString())).toUtf8();
        entry.session = stringField("sessionId", line).value_or(QString());
        if (entry.session == lastSession)
            entry.session = lastSession;
        else
            lastSession = entry.session;
        entry.cwd = stringField("cwd", line, {}, true);
        entry.stamp = stamp;
        entry.usage = *usage;
        entry.offset = offset;
        entries.append(std::move(entry));
    });
    return entries;
}

} // namespace pomarel
