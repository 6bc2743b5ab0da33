#pragma once

#include "Model/Editor.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace pomarel::EditorLauncher {

// The known editors, in menu order: Cursor, VS Code, Zed, Sublime Text, Xcode.
const QList<Editor>& known();

// The known editors installed here, in menu order: those with a desktop entry
// under $XDG_DATA_HOME or $XDG_DATA_DIRS "applications", or with their
// command in a standard program folder. Answers are reused for 60 s.
QList<Editor> installed();

// The user's choice when it is installed, else the first installed editor;
// nothing when none is.
std::optional<Editor> preferred(const std::optional<QString>& bundleID);

// Opens `folder` in `editor`, the folder given to the editor's program as one
// argument (never through a shell). Does nothing when the editor is gone.
void open(const QString& folder, const Editor& editor);

// The program and arguments that open `folder` in `editor`; nothing when the
// editor is not installed.
std::optional<QStringList> command(const QString& folder, const Editor& editor);

// Splits a desktop entry's Exec value into the program and its arguments,
// with `folder` in place of its file or URL field code (appended when there
// is none) and the other field codes dropped. Nothing when the value is
// malformed.
std::optional<QStringList> execCommand(const QString& exec, const QString& folder);

// Forgets the cached answer of installed() (after installing an editor).
void clearCache();

} // namespace pomarel::EditorLauncher
