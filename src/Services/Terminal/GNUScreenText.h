#pragma once

#include <QByteArray>
#include <QString>

namespace pomarel::GNUScreenText {

// The text of a GNU screen hardcopy: UTF-8 as it stands when it holds a
// character beyond ASCII; otherwise read byte by byte as Latin-1 and repaired
// with restore(), since a hardcopy written without UTF-8 has lost the line
// drawing, pointer and mark characters of the agents' dialogs.
QString decode(const QByteArray& bytes);

// Puts back the characters a hardcopy without UTF-8 turns into other ones:
// line drawing, check boxes, arrows and quote marks, dashed rules made of
// "L", the "o" in front of a numbered choice (the pointer "❯") and the "Ï"
// bullet ("●").
QString restore(const QString& text);

} // namespace pomarel::GNUScreenText
