#pragma once

#include "Services/Asks/HookAsk.h"
#include "Services/Asks/TerminalDialog.h"
#include "Shared/RelayMessage.h"

#include <QList>
#include <QString>
#include <optional>

namespace pomarel {

// The keys that give a phone answer on a dialog read from a terminal screen,
// with the screen checks to wait for between them. It decides only what to
// press; pacing and sending are the typing's. Pure functions.
struct TerminalAnswerKeys {
    // One step of an answer: keys to send as they are, or a screen check to
    // wait for before going on.
    struct Step {
        enum class Kind { keys, check };
        Kind kind = Kind::keys;
        QString text; // keys
        TerminalDialog::Check check; // check

        static Step keys(QString text) { return {Kind::keys, std::move(text), {}}; }
        static Step waitFor(TerminalDialog::Check check) { return {Kind::check, {}, std::move(check)}; }
        friend bool operator==(const Step&, const Step&) = default;
    };

    static const QString escape;
    static const QString down;
    static const QString enter;

    // The steps that give `choice` on the dialog `match` of `hook`; nothing
    // when that answer cannot be typed on this dialog.
    static std::optional<QList<Step>> steps(
        const RelayMessage::AnswerChoice& choice, const HookAsk& hook, const TerminalDialog::Match& match);
    // The steps that answer the pages of a question ask.
    static std::optional<QList<Step>> questionSteps(
        const QList<RelayMessage::QuestionAnswer>& answers, const HookAsk& hook);
    // A free answer made safe to type on one line: line breaks become single
    // spaces, control characters and escape sequences are taken out, blanks
    // at both ends trimmed and the text capped; nothing when nothing is left.
    static std::optional<QString> typed(const QString& text);
};

} // namespace pomarel
