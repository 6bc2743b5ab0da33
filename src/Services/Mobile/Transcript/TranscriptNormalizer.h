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
// boundaries to byte, line or scalar budgets, and question tool input read
// into bounded question records. Pure functions, callable from any thread.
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

    // The number of Unicode scalars, and of UTF-8 bytes, of `text`.
    static qsizetype scalarCount(QStringView text);
    static qsizetype utf8Length(QStringView text);

    // The texts that mark a transcript line worth parsing even when it is
    // long: "type" with the value "user", "assistant" or "system", as JSON
    // writes them without blanks.
    static const QList<QByteArray>& kept();
};

} // namespace pomarel
