#pragma once

#include "Services/Asks/AgentDialog.h"
#include "Services/Asks/HookAsk.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>

namespace pomarel {

// Reading the dialogs that coding agents draw at the bottom of their terminal
// screens: the screen model every screen reader shares (lines, numbered
// option rows), Claude Code's permission, plan and question dialogs matched
// against the pending ask, and the screen conditions waited for while an
// answer is typed. Pure functions, callable from any thread. A recogniser
// gives nothing rather than guess.
struct TerminalDialog {
    // One numbered option.
    struct Row {
        int number = 0;
        QString text; // without trailing blanks
        bool highlighted = false; // the line carries the pointer ❯
        QStringList more; // trimmed continuation lines, in order
        QList<int> widths; // characters of the option line, then of each continuation line
        friend bool operator==(const Row&, const Row&) = default;
    };

    // The option of a permission dialog that allows the tool from now on.
    struct Always {
        int row = 0;
        QString text; // what it covers, as shown
        friend bool operator==(const Always&, const Always&) = default;
    };

    // Which dialog is up and which options answer it.
    struct Match {
        enum class Kind { plan, permission, screen, question };
        Kind kind = Kind::question;
        std::map<QString, int> modes; // plan: option number of each approving mode
        std::optional<int> feedback; // plan: the option where the user says what to change
        std::optional<Always> always; // permission
        std::optional<AgentDialog> dialog; // screen

        static Match plan(std::map<QString, int> modes, std::optional<int> feedback)
        {
            return {Kind::plan, std::move(modes), feedback, {}, {}};
        }
        static Match permission(std::optional<Always> always)
        {
            return {Kind::permission, {}, {}, std::move(always), {}};
        }
        static Match screen(AgentDialog dialog) { return {Kind::screen, {}, {}, {}, std::move(dialog)}; }
        static Match question() { return {Kind::question, {}, {}, {}, {}}; }
        friend bool operator==(const Match&, const Match&) = default;
    };

    // A screen condition that typing waits for before going on.
    struct Check {
        enum class Kind { question, highlighted, typed, review };
        Kind kind = Kind::question;
        int number = 0; // question: its index; highlighted: the option number
        QString text; // typed
        QStringList answers; // review: one answer line per question

        static Check question(int index) { return {Kind::question, index, {}, {}}; }
        static Check highlighted(int option) { return {Kind::highlighted, option, {}, {}}; }
        static Check typed(QString text) { return {Kind::typed, 0, std::move(text), {}}; }
        static Check review(QStringList answers) { return {Kind::review, 0, {}, std::move(answers)}; }
        friend bool operator==(const Check&, const Check&) = default;
    };

    struct PermissionDialog {
        QStringList body; // from under the top rule down to the question line
        QList<Row> rows;
        int width = 0; // characters of the top rule as drawn
    };

    struct PlanDialog {
        QStringList plan; // the lines inside the plan box
        bool whole = false; // both rules of the box are on screen
        QList<Row> rows;
    };

    // One page of a question tool.
    struct QuestionPage {
        std::optional<QString> tabs; // the tab bar, trimmed
        QString question;
        QList<Row> rows;
        std::optional<bool> button; // the Next or Submit line: whether it is pointed
    };

    struct Review {
        QString body;
        QList<Row> rows;
    };

    // Tools that launch subagents: their calls are never answered from the screen.
    static const QStringList& subagentLaunchers();

    // The first line from `from` going up (or from `from` down to before
    // `to`) that passes `test`; -1 when none does.
    static qsizetype upward(const QStringList& lines, qsizetype from, const std::function<bool(const QString&)>& test);
    static qsizetype downward(
        const QStringList& lines, qsizetype from, qsizetype to, const std::function<bool(const QString&)>& test);

    // The screen as lines: trailing blanks cut, trailing empty lines and
    // bottom rules dropped.
    static QStringList lines(const QString& screen);
    static std::optional<Row> row(const QString& line);
    static QList<Row> rows(const QStringList& run);
    static QString squashed(const QString& text);
    static QString letters(const QString& text);
    static QString trimmed(const QString& text);
    static bool isRuleOf(const QString& line, QChar c);
    // The option's wrapped lines joined back into one text; nothing when the
    // lines may hold wide characters or their widths were not all recorded.
    static std::optional<QString> unwrapped(const Row& row, int width);
    // Whether the squashed `text` is drawn across consecutive lines (or, with
    // `prefix`, starts them).
    static bool drawnWhole(const QString& text, const QStringList& lines, bool prefix);

    static std::optional<PermissionDialog> permissionDialog(const QStringList& lines);
    static std::optional<QStringList> permissionTitles(const QString& tool);
    static bool titled(const QStringList& body, const QString& tool);
    static std::optional<Match> permission(
        const HookAsk& hook, const QStringList& lines, const std::optional<QString>& cwd);
    static std::optional<PlanDialog> planDialog(const QStringList& lines);
    static bool planShown(const QString& plan, const QStringList& box, bool whole);
    static std::optional<Match> plan(const HookAsk& hook, const QStringList& lines);
    // The plan file path (~/.claude/plans/NAME.md) shown with a plan dialog.
    static std::optional<QString> planFile(const QString& screen);

    static std::optional<QuestionPage> questionPage(const QStringList& lines);
    static bool showsQuestion(int index, const HookAsk& hook, const QStringList& lines);
    static bool showsTyped(const QString& text, const QStringList& lines);
    static std::optional<Review> review(const QStringList& lines);
    static bool showsReview(const QStringList& answers, const HookAsk& hook, const QStringList& lines);
    // Whether the screen satisfies `check` while `hook` is being answered.
    static bool satisfies(const Check& check, const HookAsk& hook, const QStringList& lines);

    // The dialog that belongs to the pending ask, by the ask's kind.
    static std::optional<Match> match(const HookAsk& hook, const QStringList& lines, const std::optional<QString>& cwd);

    // The first 12 bytes of the SHA-256 digest of `bytes`, as 24 lowercase
    // hexadecimal digits.
    static QString shortDigest(const QByteArray& bytes);
};

} // namespace pomarel
