#pragma once

#include "Services/Hooks/HookRequest.h"
#include "Shared/RelayMessage.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace pomarel {

// One Claude Code permission request as the phone shows it (a tool
// permission, questions, or a plan to approve), and the decision reply that
// the phone's answer turns into. Its text rules serve every kind of phone ask.
struct HookAsk {
    // A question exactly as Claude Code sent it: the phone sees cleaned-up
    // texts, and answers are mapped back to these.
    struct Original {
        QString question;
        QStringList labels;
        friend bool operator==(const Original&, const Original&) = default;
    };

    struct Questions {
        QList<RelayMessage::Entry::Question> questions;
        QList<Original> originals;
        bool cut = false;
    };

    static constexpr qsizetype toolScalars = 80;
    static constexpr qsizetype summaryScalars = 400;
    static constexpr qsizetype alwaysScalars = 160;
    static constexpr qsizetype planBytes = 6000;
    static constexpr int maxQuestions = 4;

    RelayMessage::PendingAsk ask;
    HookRequest request;
    QList<Original> originals; // one per question of a question ask

    // The ask for `request`, or nothing when it cannot be shown on the phone
    // (a text that hides itself among them).
    static std::optional<HookAsk> make(const HookRequest& request, const QString& askId, const QDateTime& since);
    // The reply bytes for Claude Code's hook, or nothing when `choice` gives
    // no decision for this ask.
    std::optional<QByteArray> decision(const RelayMessage::AnswerChoice& choice) const;

    // A smaller copy of `ask` (a shorter plan, no option descriptions, or a
    // shorter summary), or nothing when it cannot be made smaller.
    static std::optional<RelayMessage::PendingAsk> shortened(const RelayMessage::PendingAsk& ask);
    // `text` cut to at most `limit` scalars, whole characters, ending in "…".
    static QString clamp(const QString& text, qsizetype limit);
    // `text` made printable and trimmed, its lines joined by spaces unless
    // `lines`; nothing when nothing visible is left.
    static std::optional<QString> visible(const QString& text, bool lines);
    // The questions of a question tool's input, or nothing when they cannot
    // all be answered from the phone.
    static std::optional<Questions> questions(const JSONValue& toolInput);
    // What the always-allow suggestions would allow, or nothing.
    static std::optional<QString> always(const std::optional<JSONValue>& suggestions);
    // One line about what a tool call would do.
    static std::optional<QString> summary(const JSONValue& input, const QString& tool);

private:
    static std::optional<HookAsk> assembled(const HookRequest& request, const QString& askId, const QDateTime& since);
    std::optional<JSONValue> answerTexts(const QList<RelayMessage::QuestionAnswer>& answers) const;
};

} // namespace pomarel
