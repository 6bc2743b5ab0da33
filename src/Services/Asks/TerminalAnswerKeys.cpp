/*
 * Turns an answer chosen on the phone into the key presses and screen checks that give it on the
 * dialog found in the terminal. Permission, plan and screen dialogs take one key or a short
 * sequence, while question asks are walked page by page into one longer list. Each function
 * returns nothing as soon as any part cannot be typed, so a caller gets either the whole sequence
 * or none of it. Nothing is sent from here and no state is kept, so the same input gives the same
 * steps.
 */
#include "Services/Asks/TerminalAnswerKeys.h"

#include "Platform/Text.h"
#include "Services/Asks/AnswerRules.h"
#include "Services/Terminal/TypedText.h"

#include <algorithm>

namespace pomarel {

namespace {

using Step = TerminalAnswerKeys::Step;
using Check = TerminalDialog::Check;
using Kind = RelayMessage::AnswerChoice::Kind;

// Gives the key that picks a numbered row. Row 10 would take two key presses, and the first would
// already count as row 1, so rows outside 1 to 9 give nothing and the answer is refused.
std::optional<QString> digit(int number)
{
    if (number < 1 || number > 9)
        return std::nullopt;
    return QString::number(number);
}

} // namespace

const QString TerminalAnswerKeys::escape = QStringLiteral("\x1b");
const QString TerminalAnswerKeys::down = QStringLiteral("\x1b[B");
const QString TerminalAnswerKeys::enter = QStringLiteral("\r");

std::optional<QString> TerminalAnswerKeys::typed(const QString& text)
{
    // Empty lines are dropped before joining, so "a\n\nb" becomes "a b" with a single space.
    QString oneLine = text.split(u'\n', Qt::SkipEmptyParts).join(u' ');
    oneLine.replace(u'\t', u' '); // a tab would move the dialog's focus
    // Trimming comes after the cleaning, so a text that holds nothing but blanks once its control
    // characters are gone counts as empty.
    const QString cleaned = Text::trimmedBlanks(TypedText::clean(oneLine, AnswerRules::maxTextScalars));
    if (cleaned.isEmpty())
        return std::nullopt;
    return cleaned;
}

std::optional<QList<TerminalAnswerKeys::Step>> TerminalAnswerKeys::steps(
    const RelayMessage::AnswerChoice& choice, const HookAsk& hook, const TerminalDialog::Match& match)
{
    using MatchKind = TerminalDialog::Match::Kind;
    const bool permission = match.kind == MatchKind::permission;
    // Includes the test that a dialog is present, so the branches below can dereference
    // `match.dialog` without asking again.
    const bool screen = match.kind == MatchKind::screen && match.dialog;
    switch (choice.kind) {
    case Kind::allow:
        if (permission)
            return QList<Step> {Step::keys(QStringLiteral("1"))};
        if (screen)
            return QList<Step> {Step::keys(match.dialog->allow)};
        return std::nullopt;
    case Kind::allowAlways:
        // The ask itself must have offered this choice; a matching row on the screen is not
        // enough.
        if (!hook.ask.always)
            return std::nullopt;
        if (permission && match.always) {
            if (const auto key = digit(match.always->row))
                return QList<Step> {Step::keys(*key)};
        }
        if (screen && match.dialog->always)
            return QList<Step> {Step::keys(match.dialog->always->keys)};
        return std::nullopt;
    case Kind::deny:
        // The deny keys carry no text, so a denial with a message is refused rather than sent with
        // its message lost.
        if (choice.message)
            return std::nullopt;
        if (permission)
            return QList<Step> {Step::keys(escape)};
        if (screen)
            return QList<Step> {Step::keys(match.dialog->deny)};
        return std::nullopt;
    case Kind::approvePlan: {
        if (match.kind != MatchKind::plan)
            return std::nullopt;
        // `choice.text` is the key into the modes read from the dialog, and the value found is the
        // row number to press.
        const auto mode = match.modes.find(choice.text);
        if (mode == match.modes.end())
            return std::nullopt;
        if (const auto key = digit(mode->second))
            return QList<Step> {Step::keys(*key)};
        return std::nullopt;
    }
    case Kind::keepPlanning: {
        if (match.kind != MatchKind::plan || !match.feedback)
            return std::nullopt;
        const auto key = digit(*match.feedback);
        const auto text = typed(choice.text);
        if (!key || !text)
            return std::nullopt;
        // The row key must have moved the highlight before the text goes in, and the text must be
        // visible before enter submits it. For feedback row 4 the steps are "4", wait for row 4,
        // the text, wait for the text, enter.
        return QList<Step> {Step::keys(*key), Step::waitFor(Check::highlighted(*match.feedback)), Step::keys(*text),
            Step::waitFor(Check::typed(*text)), Step::keys(enter)};
    }
    case Kind::answers:
        if (match.kind != MatchKind::question)
            return std::nullopt;
        return questionSteps(choice.answers, hook);
    case Kind::unknown:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QList<TerminalAnswerKeys::Step>> TerminalAnswerKeys::questionSteps(
    const QList<RelayMessage::QuestionAnswer>& answers, const HookAsk& hook)
{
    // Answers, questions and original labels are read by the same index below, so their counts
    // must agree. An empty question list is refused too, which keeps `questions.first()` at the
    // end valid.
    if (!hook.ask.questions || hook.ask.questions->isEmpty() || hook.ask.questions->size() != answers.size()
        || hook.originals.size() != answers.size())
        return std::nullopt;
    const QList<RelayMessage::Entry::Question>& questions = *hook.ask.questions;

    QList<Step> out;
    QStringList reviewLines;
    for (qsizetype q = 0; q < answers.size(); ++q) {
        const RelayMessage::QuestionAnswer& answer = answers.at(q);
        const RelayMessage::Entry::Question& question = questions.at(q);
        const QStringList& labels = hook.originals.at(q).labels;
        // From the second page on, the page itself must be on the screen before its keys are sent,
        // or they would land on the page before. The index passed counts from zero, so the second
        // question waits for 1.
        if (q > 0)
            out.append(Step::waitFor(Check::question(int(q))));

        QList<int> positions;
        for (const QString& label : answer.selected) {
            // The phone's label is looked up among the ask's options, and its position then picks
            // the label from `hook.originals`. The two texts may differ, so the position is what
            // links them.
            const auto option = std::find_if(question.options.begin(), question.options.end(),
                [&](const auto& each) { return each.label == label; });
            if (option == question.options.end())
                return std::nullopt;
            const int position = int(option - question.options.begin());
            if (position >= labels.size())
                return std::nullopt;
            positions.append(position);
        }
        // Puts the choices in screen order whatever order the phone sent, so the keys and the
        // review line follow the dialog.
        std::sort(positions.begin(), positions.end());
        QStringList picked;
        for (const int position : positions)
            picked.append(labels.at(position));

        std::optional<QString> own;
        if (answer.other) {
            own = typed(*answer.other);
            if (!own)
                return std::nullopt;
        }
        const int options = int(labels.size());
        if (question.multiSelect) {
            // With three options, the first and third picked and a free text, the steps are "1",
            // "3", three times down, wait for row 4, the text, wait for the text, down, enter.
            // Without a free text the waits and the text drop out.
            for (const int position : positions) {
                const auto key = digit(position + 1);
                if (!key)
                    return std::nullopt;
                out.append(Step::keys(*key));
            }
            // As many presses as there are options lead from row 1 to the row after the last
            // option, where a free text goes.
            for (int i = 0; i < options; ++i)
                out.append(Step::keys(down));
            if (own) {
                out.append(Step::waitFor(Check::highlighted(options + 1)));
                out.append(Step::keys(*own));
                out.append(Step::waitFor(Check::typed(*own)));
            }
            out.append(Step::keys(down));
            out.append(Step::keys(enter));
        } else if (own) {
            // The free text row follows the options, so with nine options it would be row 10 and
            // the answer is refused. A single choice cannot combine an option with a free text
            // either.
            const auto key = digit(options + 1);
            if (!positions.isEmpty() || !key)
                return std::nullopt;
            out.append(Step::keys(*key));
            out.append(Step::waitFor(Check::highlighted(options + 1)));
            out.append(Step::keys(*own));
            out.append(Step::waitFor(Check::typed(*own)));
            out.append(Step::keys(enter));
        } else {
            // Exactly one option must be picked, and its digit is the page's last step; no enter
            // follows.
            if (positions.size() != 1)
                return std::nullopt;
            const auto key = digit(positions.first() + 1);
            if (!key)
                return std::nullopt;
            out.append(Step::keys(*key));
        }
        if (own)
            picked.append(*own);
        reviewLines.append(picked.join(QLatin1String(", ")));
    }
    // A lone single-choice question ends with its own keys. With several questions, or one that is
    // multi-select, a review page must first show one line per question, such as "Red, Blue",
    // before enter confirms it.
    if (answers.size() > 1 || questions.first().multiSelect) {
        out.append(Step::waitFor(Check::review(reviewLines)));
        out.append(Step::keys(enter));
    }
    return out;
}

} // namespace pomarel
