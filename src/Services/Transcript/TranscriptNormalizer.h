#pragma once

#include "Shared/JSONValue.h"
#include "Shared/RelayMessage.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QStringList>
#include <QList>
#include <QString>
#include <limits>
#include <optional>

namespace pomarel {

// Turns the lines of a Claude Code transcript into the conversation entries
// the phone shows. A value: it remembers, between lines, the tool calls it
// reported, the command whose output is due and the background tasks it met,
// so that later lines (tool results, command output, task notifications) and
// subagent activity revise entries already made; copying it copies that
// state. Lines are fed in file order with their offsets; it reads nothing
// itself and keeps no clock.
//
// Its static text functions turn agents' texts into what the phone may show:
// terminal control sequences and control characters removed, long texts cut
// at character boundaries to byte, line or scalar budgets or split into
// numbered pieces, and tool calls read into one-line summaries, diffs and
// bounded question records. They are pure, callable from any thread.
class TranscriptNormalizer {
public:
    // The most tool calls remembered for revisions.
    static constexpr qsizetype rememberedTools = 256;
    // Lines longer than this are parsed only when they carry a kept type.
    static constexpr qsizetype longLine = 8192;

    // The entries of one transcript line (without its line feed) that starts
    // at `offset`, in the order made, each brought within the size of one
    // entry; often none.
    QList<RelayMessage::Entry> entries(QByteArrayView line, quint64 offset);
    // The running tool call `toolId` showing what its subagent does now
    // (`text`), revised at `rev` at least; nothing when that tool is not
    // running or already shows the text.
    std::optional<RelayMessage::Entry> activity(const QString& toolId, const QString& text, qint64 rev);
    // The ids of remembered tool calls still running, oldest first.
    QStringList running() const;
    // Background task id to the time (seconds since 1970) of its latest task
    // notification.
    const QHash<QString, double>& news() const { return m_news; }

    static constexpr qsizetype noLineLimit = std::numeric_limits<qsizetype>::max();

    struct Cut {
        QString text;
        bool cut = false; // something was left out
        friend bool operator==(const Cut&, const Cut&) = default;
    };

    struct Questions {
        QList<RelayMessage::Entry::Question> questions;
        bool cut = false; // something was shortened or left out
        friend bool operator==(const Questions&, const Questions&) = default;
    };

    // `text` without CSI escape sequences, its line ends made line feeds and
    // every other control character but the tab dropped
    // (TextMeasure::printable()).
    static QString printable(const QString& text);
    // `text` cut to at most `lines` lines (split at line feeds), then to at
    // most `bytes` bytes of UTF-8, keeping whole characters from the start.
    static Cut cut(const QString& text, qsizetype bytes, qsizetype lines = noLineLimit);
    // A JSON string made printable, as it may be shown (Text::shown()) and
    // trimmed; nothing for anything else or for an empty result.
    static std::optional<QString> plain(const std::optional<JSONValue>& value);
    // The lines of `text` that are not empty, split at newline characters
    // (U+000A to U+000D, U+0085, U+2028, U+2029; CR LF counts once).
    static QStringList nonEmptyLines(const QString& text);
    // The first non-empty line of plain(), trimmed of spaces and tabs.
    static std::optional<QString> firstLine(const std::optional<JSONValue>& value);
    // Whole characters from the start while their scalars stay within `upTo`.
    static Cut scalars(const QString& text, qsizetype upTo);
    // The questions of a question tool's input (its member "questions"): at
    // most 4, each with at most 8 options, texts cut to their limits.
    // Nothing when no question can be shown.
    static std::optional<Questions> questions(const JSONValue& input);

    struct DiffCut {
        RelayMessage::Entry::Diff diff;
        bool cut = false; // a text was shortened or edits were left out
        friend bool operator==(const DiffCut&, const DiffCut&) = default;
    };

    // The longest an entry's text is before it is sent in pieces.
    static constexpr qsizetype pieceBytes = 6000;

    // One line about a tool call: the file, command, search or task it names,
    // its first non-empty line, printable, at most 200 bytes; empty when the
    // input names nothing. File paths under `cwd` are shown relative to it.
    static QString summary(const QString& tool, const JSONValue& input, const std::optional<QString>& cwd);
    // The change an "Edit", "Write" or "MultiEdit" call makes (the first edit
    // of several), texts cut to 4,000 bytes; nothing for other tools or
    // without a "file_path".
    static std::optional<DiffCut> diff(const QString& tool, const JSONValue& input, const std::optional<QString>& cwd);
    // The id of the background task that a tool result says it started.
    static std::optional<QString> backgroundTask(const QString& resultText);

    // The length of `character` inside a JSON string literal.
    static qsizetype escapedSize(QStringView character);
    // `text` in consecutive runs of whole characters, each within `limit`
    // escaped bytes unless one character alone is larger; at least one piece.
    static QList<QString> pieces(const QString& text, qsizetype limit);
    // Copies of `entry`, one per piece of `text`; numbered with part and
    // parts when there are several.
    static QList<RelayMessage::Entry> inParts(const RelayMessage::Entry& entry, const QString& text);
    // The longest tail of whole characters within `escapedBytes`.
    static QString endOf(const QString& text, qsizetype escapedBytes);
    // The trimmed text between the first <name> and the first </name> after
    // it; nothing when either is missing.
    static std::optional<QString> tag(QStringView name, const QString& text);
    // Seconds since 1970, to whole milliseconds, of a timestamp such as
    // "2026-01-02T03:04:05.678Z" (fraction optional, zone "Z" or ±hhmm);
    // 0 for nothing or anything else.
    static double time(const std::optional<QString>& timestamp);
    // `entry` brought within the size of one entry on the wire.
    static RelayMessage::Entry fit(const RelayMessage::Entry& entry) { return entry.shrunk(); }

    // The number of Unicode scalars, and of UTF-8 bytes, of `text`.
    static qsizetype scalarCount(QStringView text);
    static qsizetype utf8Length(QStringView text);

    // The texts that mark a transcript line worth parsing even when it is
    // long: "type" with the value "user", "assistant" or "system", as JSON
    // writes them without blanks.
    static const QList<QByteArray>& kept();

private:
    struct Source;
    using Entries = QList<RelayMessage::Entry>;

    Entries user(const JSONValue& line, const Source& source);
    Entries assistant(const JSONValue& line, const Source& source);
    Entries system(const JSONValue& line, const Source& source);
    Entries typed(const QString& text, qint64 block, bool meta, const Source& source);
    Entries commandOutput(const QString& output, qint64 block, const Source& source);
    RelayMessage::Entry notification(const QString& text, qint64 block, const Source& source);
    std::optional<RelayMessage::Entry> result(const JSONValue& block, qint64 index, const Source& source);
    std::optional<RelayMessage::Entry> call(const JSONValue& block, qint64 index, const Source& source);
    void remember(const RelayMessage::Entry& entry);

    QHash<QString, RelayMessage::Entry> m_tools;
    QList<QString> m_toolOrder;
    QHash<QString, QString> m_tasks; // background task id to the tool call that started it
    QHash<QString, double> m_news;
    std::optional<RelayMessage::Entry> m_lastCommand;
};

} // namespace pomarel
