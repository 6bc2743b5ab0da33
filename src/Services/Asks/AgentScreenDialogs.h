#pragma once

#include "Model/AgentKind.h"
#include "Services/Asks/AgentDialog.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace pomarel {

// Reads the permission dialogs that agents other than Claude Code draw at
// the bottom of their terminal screens (Gemini CLI, Hermes, Codex,
// Antigravity, Qwen Code, Junie CLI and Copilot CLI). Every reader looks for
// an anchor only its agent draws, from the bottom up; the lowest one decides
// and any doubt about it gives no dialog. Numbered options must run 1, 2, 3
// with the cursor on option 1, so that the keys a dialog names act as
// expected. Pure functions, callable from any thread.
struct AgentScreenDialogs {
    using Reader = std::optional<AgentDialog> (*)(const QStringList& lines);

    // One numbered option of a dialog.
    struct Option {
        int number = 0;
        QString label; // continuation lines are appended
        friend bool operator==(const Option&, const Option&) = default;
    };

    // One line read as a numbered option, with or without the cursor marker.
    struct MarkedRow {
        int number = 0;
        QString label;
        bool highlighted = false;
        friend bool operator==(const MarkedRow&, const MarkedRow&) = default;
    };

    // The dialog an agent of `kind` shows at the bottom of `screen`.
    static std::optional<AgentDialog> read(const AgentKind& kind, const QString& screen);
    // The reader of `kind`'s dialogs over screen lines; nothing for a kind
    // whose dialogs are not read from the screen.
    static Reader reader(const AgentKind& kind);

    // Shared line reading.
    static QString unboxed(const QString& line);
    static bool isRule(const QString& line);
    static int indent(const QString& line);
    static bool atBottom(const QStringList& lines, qsizetype index);
    static std::optional<MarkedRow> markedRow(const QString& line, QChar marker);
    static std::optional<QList<Option>> rows(const QStringList& lines, QChar marker);

    static std::optional<AgentDialog> gemini(const QStringList& lines);
    static std::optional<AgentDialog> hermes(const QStringList& lines);
    static std::optional<AgentDialog> codex(const QStringList& lines);
    static std::optional<AgentDialog> antigravity(const QStringList& lines);
    static std::optional<AgentDialog> qwen(const QStringList& lines);
    static std::optional<AgentDialog> junie(const QStringList& lines);
    static std::optional<AgentDialog> copilot(const QStringList& lines);
};

} // namespace pomarel
