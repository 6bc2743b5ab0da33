/*
 * Transcripts are generated as JSON lines, and write() adds up while writing what a reader should
 * find in them. Random choices come from one generator seeded by the options, which is handed
 * through the helpers, so adding or removing a draw changes everything generated after it. Each
 * turn writes a user line and then one or two assistant lines with the same timestamp. Bytes and
 * usage lines are counted per line, but the usage per day and model once per message.
 * appendMessage() stands apart and adds a single fixed line to a file.
 */
#include "Support/UsageCorpus.h"

#include "Services/Usage/UsageTracker.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

namespace pomarel::test::UsageCorpus {

namespace {

const char* const projects[] = {"shopfront", "billing-api", "infra", "mobile-app", "docs", "data-pipeline"};
const char* const models[] = {"claude-sonnet-4-5-20250929", "claude-opus-4-1-20250805", "claude-haiku-4-5-20251001"};

QByteArray hex(QRandomGenerator& random, int digits)
{
    static const char alphabet[] = "0123456789abcdef";
    QByteArray text(digits, '0');
    for (int i = 0; i < digits; ++i)
        text[i] = alphabet[random.bounded(16)];
    return text;
}

// Only the grouping of a UUID (8-4-4-4-12 digits) is kept; the version and variant digits are
// random like the others.
QByteArray uuid(QRandomGenerator& random)
{
    return hex(random, 8) + '-' + hex(random, 4) + '-' + hex(random, 4) + '-' + hex(random, 4) + '-' + hex(random, 12);
}

// Text that looks like command output, with characters JSON escapes.
QByteArray filler(QRandomGenerator& random, int bytes)
{
    // The words are already escaped for JSON, as they are pasted between quotes as they stand.
    // "\\n" here is a backslash and an n, so it does not break the transcript line in two. A new
    // word with a bare quote or line break would spoil the line.
    static const char* const words[] = {"src/", "main.cpp", "error:", "warning", "\\\"quoted\\\"", "{braces}", "\\n",
        "\\t", "ok", "passed", "[1/42]", "Compiling", "usage", "tokens", "\\u00e9t\\u00e9", "npm", "0x7ff3"};
    QByteArray text;
    // Whole words are added until the size is reached, so the text can run over by up to one word
    // and its space; the 16 spare bytes cover the longest, which takes 14.
    text.reserve(bytes + 16);
    while (text.size() < bytes) {
        text += words[random.bounded(int(std::size(words)))];
        text += ' ';
    }
    return text;
}

} // namespace

// The folder must exist already, since opening creates the file but not its folder; when opening
// fails nothing is written. `id` serves as message id and, after "req_", as request id, so calling
// twice with one id writes a repeat of the same message. It goes into the JSON unescaped and must
// not hold quotes or backslashes.
void appendMessage(const QString& file, const QDateTime& at, qint64 outputTokens, const QString& id)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    out.write(R"({"parentUuid":null,"isSidechain":false,"userType":"external","cwd":"/home/dev/shopfront","sessionId":"bench","version":"2.1.3","message":{"id":")"
        + id.toUtf8() + R"(","type":"message","role":"assistant","model":"claude-sonnet-4-5-20250929","content":[{"type":"text","text":"ok"}],"usage":{"input_tokens":3,"output_tokens":)"
        + QByteArray::number(outputTokens) + R"(}},"requestId":"req_)" + id.toUtf8() + R"(","type":"assistant","timestamp":")"
        + UsageTracker::stamp(at) + "\"}\n");
}

Totals write(const Options& options, const Calendar& calendar)
{
    Totals totals;
    QRandomGenerator random(options.seed);
    // At least 1, so that the draw of a start below has a range even when first and last are
    // equal.
    const qint64 span = std::max<qint64>(1, options.first.msecsTo(options.last));
    for (int f = 0; f < options.files; ++f) {
        // The projects take turns: with six of them, files 0 and 6 share the shopfront folder and
        // differ by session name.
        const char* project = projects[f % int(std::size(projects))];
        const QByteArray cwd = QByteArray("/home/dev/") + project;
        const QString folder = options.claudeRoot + QStringLiteral("/-home-dev-") + QLatin1String(project);
        QDir().mkpath(folder);
        const QByteArray session = uuid(random);
        QFile out(folder + u'/' + QString::fromLatin1(session) + QStringLiteral(".jsonl"));
        // A file that cannot be opened is skipped before anything is counted, so the totals cover
        // only what was written.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            continue;
        // The session's messages lie in one stretch of the range, in order.
        const qint64 start = qint64(random.bounded(quint64(span)));
        // With a span of 100000 ms, a start at 20000 and 40 messages, the step is 2000 ms. It is
        // never below 1000 because each message is moved by up to 899 ms below; a shorter step
        // could put timestamps out of order.
        const qint64 step = std::max<qint64>(1000, (span - start) / std::max(1, options.messagesPerFile));
        const QByteArray model = models[random.bounded(int(std::size(models)))];
        QByteArray head = R"({"parentUuid":)";
        for (int m = 0; m < options.messagesPerFile; ++m) {
            const QDateTime at = options.first.addMSecs(start + qint64(m) * step + random.bounded(900));
            const QByteArray stamp = UsageTracker::stamp(at);
            const QByteArray common = R"("isSidechain":false,"userType":"external","cwd":")" + cwd + R"(","sessionId":")"
                + session + R"(","version":"2.1.3","gitBranch":"main",)";
            // The user's prompt, or the result of the last tool call.
            QByteArray line = head + "\"" + uuid(random) + "\"," + common;
            // Turns 0, 3, 6 and so on begin with a typed prompt, the others with a tool result.
            if (m % 3 == 0) {
                line += R"("type":"user","message":{"role":"user","content":"Please look at the failing test in )"
                    + filler(random, 60) + R"("},"uuid":")" + uuid(random) + R"(","timestamp":")" + stamp + "\"}\n";
            } else {
                // Sizes run from half the option to just under one and a half times it: 4000 gives
                // 2000 to 5999. The text goes into the line twice, as content and as stdout, so
                // the line is more than double that size.
                const int size = options.toolResultBytes / 2 + int(random.bounded(quint32(options.toolResultBytes)));
                const QByteArray result = filler(random, size);
                line += R"("type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_)" + hex(random, 24)
                    + R"(","type":"tool_result","content":")" + result + R"("}]},"uuid":")" + uuid(random)
                    + R"(","timestamp":")" + stamp + R"(","toolUseResult":{"stdout":")" + result
                    + R"(","stderr":"","interrupted":false,"isImage":false}})" + "\n";
            }
            out.write(line);
            totals.bytes += line.size();

            TokenUsage usage;
            usage.input = 1 + random.bounded(40);
            usage.cacheWrite = random.bounded(20000);
            usage.cacheRead = random.bounded(200000);
            usage.output = 1 + random.bounded(3000);
            // The draw is at least 0 and below 1, so a share of 0.0 gives every message ids and
            // 1.0 gives none.
            const bool ids = random.generateDouble() >= options.withoutIds;
            // Both ids are drawn once per message, before the loop over its lines, so that its two
            // lines carry the same pair and can be recognised as one message. They are drawn even
            // when they are not written.
            const QByteArray messageId = "msg_01" + hex(random, 22);
            const QByteArray request = "req_011C" + hex(random, 20);
            // Only the output count is a parameter, because it is the one number that may differ
            // between the two lines of a message.
            const auto usageText = [&usage](qint64 output) {
                return R"({"input_tokens":)" + QByteArray::number(usage.input)
                    + R"(,"cache_creation_input_tokens":)" + QByteArray::number(usage.cacheWrite)
                    + R"(,"cache_read_input_tokens":)" + QByteArray::number(usage.cacheRead)
                    + R"(,"cache_creation":{"ephemeral_5m_input_tokens":)" + QByteArray::number(usage.cacheWrite)
                    + R"(,"ephemeral_1h_input_tokens":0},"output_tokens":)" + QByteArray::number(output)
                    + R"(,"service_tier":"standard"})";
            };
            // A message with text and a tool call is written as two lines
            // with the same ids (and the same usage, or the usage so far on
            // the first); one without ids only once.
            const int blocks = ids && random.bounded(2) == 0 ? 2 : 1;
            for (int b = 0; b < blocks; ++b) {
                // With growingRepeats, a message of 300 output tokens shows 101 on its first line
                // and 300 on its last. The first figure is at least 1 and never above the final
                // one.
                const qint64 output = options.growingRepeats && b + 1 < blocks ? 1 + usage.output / 3 : usage.output;
                const QByteArray content = b == 0
                    ? R"([{"type":"text","text":")" + filler(random, 200) + R"("}])"
                    : R"([{"type":"tool_use","id":"toolu_)" + hex(random, 24)
                        + R"(","name":"Bash","input":{"command":"ctest -R usage","description":"Run the tests"}}])";
                // The uuid is new on every line, so unlike the message id it does not tie the two
                // lines together.
                QByteArray assistant = head + "\"" + uuid(random) + "\"," + common + R"("message":{)";
                if (ids)
                    assistant += R"("id":")" + messageId + "\",";
                assistant += R"("type":"message","role":"assistant","model":")" + model + R"(","content":)" + content
                    + R"(,"stop_reason":null,"stop_sequence":null,"usage":)" + usageText(output) + "},";
                if (ids)
                    assistant += R"("requestId":")" + request + "\",";
                assistant += R"("type":"assistant","uuid":")" + uuid(random) + R"(","timestamp":")" + stamp + "\"}\n";
                out.write(assistant);
                totals.bytes += assistant.size();
                ++totals.usageLines;
            }
            // Added after the loop over the lines with the full usage, so a message on two lines
            // counts once here but twice in usageLines.
            totals.byDayModel[calendar.dayKey(at)][QString::fromLatin1(model)] += usage;
        }
    }
    return totals;
}

} // namespace pomarel::test::UsageCorpus
