#pragma once

#include "Shared/JSONValue.h"
#include "Shared/RelayMessage.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <limits>
#include <optional>

namespace pomarel {

// Turns agents' texts into what the phone may show: terminal control
// sequences and control characters removed, long texts cut at character
// boundaries to byte, line or scalar budgets or split into numbered pieces,
// and tool calls read into one-line summaries, diffs and bounded question
// records. Pure functions, callable from any thread.
struct TranscriptNormalizer {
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

    // `text` without CSI escape sequences, without every control character
    // other than tab and line feed, and without U+007F to U+009F.
    static QString printable(const QString& text);
    // `text` cut to at most `lines` lines (split at line feeds), then to at
    // most `bytes` bytes of UTF-8, keeping whole characters from the start.
    static Cut cut(const QString& text, qsizetype bytes, qsizetype lines = noLineLimit);
    // A JSON string made printable, without invisible format characters and
    // trimmed; nothing for anything else or for an empty result.
    static std::optional<QString> plain(const std::optional<JSONValue>& value);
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
};

} // namespace pomarel
