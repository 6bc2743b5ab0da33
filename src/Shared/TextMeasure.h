#pragma once

#include <QString>
#include <QStringView>

namespace pomarel::TextMeasure {

// How long a text is for the phone, by the measure each field names.
enum class Unit {
    utf8Bytes, // the length of its UTF-8 encoding
    escapedBytes, // the length it takes inside a JSON string
    scalars, // Unicode scalars (code points)
    characters, // user-perceived characters (grapheme clusters)
};

// The length of `text` in `unit`. An unpaired surrogate counts as U+FFFD, as
// the JSON writer writes it.
qsizetype length(QStringView text, Unit unit);
inline qsizetype utf8Bytes(QStringView text)
{
    return length(text, Unit::utf8Bytes);
}
inline qsizetype escapedBytes(QStringView text)
{
    return length(text, Unit::escapedBytes);
}
inline qsizetype scalars(QStringView text)
{
    return length(text, Unit::scalars);
}

// The longest run of whole leading characters of `text` whose length in
// `unit` is at most `limit`. Nothing is added.
QString leading(const QString& text, qsizetype limit, Unit unit);
// The longest run of whole trailing characters within `limit`.
QString trailing(const QString& text, qsizetype limit, Unit unit);

// `text` unchanged when it takes at most `limit` in `unit`; otherwise its
// whole leading characters within `limit` − 1 followed by "…" (U+2026), which
// counts 1 scalar or character. Never longer than `limit`.
QString clamped(const QString& text, qsizetype limit, Unit unit);

// The first half of `text` by UTF-8 bytes, whole characters, nothing added.
QString halved(const QString& text);

// A name as the phone shows it in a list: on one line as it may be shown
// (Text::shown()), then trimmed; "—" when nothing is left; at most `limit`
// scalars ("…" at the end of a longer one).
QString displayName(const QString& text, qsizetype limit);

// `text` without CSI escape sequences (ESC "[" parameters, intermediates and
// a final byte), its line ends made line feeds and its other control
// characters (C0 controls, DEL and U+0080 to U+009F) dropped but for the tab
// (Text::withoutControls()). What draws nothing stays, for hidesItself().
QString printable(const QString& text);

// Whether `text` holds a character that makes it read otherwise than it is
// (Text::hidesItself()): a bidirectional control, a zero-width space, a
// variation selector that selects nothing, the byte order mark …
bool hidesItself(QStringView text);

// "…"
inline constexpr char16_t ellipsis = u'\u2026';

} // namespace pomarel::TextMeasure
