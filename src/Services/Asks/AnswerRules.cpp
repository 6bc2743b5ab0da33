/*
 * Decides whether an answer sent from the phone may be applied to the ask it names, and turns a
 * refusal into the code the phone receives. validate() first matches the kind of choice to the
 * kind of ask, then applies the rules of that pairing: answers to questions go on to check(),
 * typed text to isAnswerText(). The first rule broken decides the error.
 */
#include "Services/Asks/AnswerRules.h"

#include "Platform/Text.h"
#include "Services/Transcript/TranscriptNormalizer.h"

#include <algorithm>

namespace pomarel {

QString phoneCode(AnswerRefusal refusal)
{
    switch (refusal) {
    case AnswerRefusal::stale:
        return QStringLiteral("stale");
    case AnswerRefusal::invalid:
        return QStringLiteral("invalid");
    case AnswerRefusal::off:
        return QStringLiteral("off");
    case AnswerRefusal::rateLimited:
        return QStringLiteral("rate_limited");
    }
    // Reached only by a value outside the enumerators, which is reported as an answer that does
    // not fit.
    return QStringLiteral("invalid");
}

namespace AnswerRules {

namespace {

using Kind = RelayMessage::PendingAsk::Kind;
using Choice = RelayMessage::AnswerChoice;

// Line feed (0x0A) is the one control character below 0x20 let through, so typed text may have
// several lines; tab is refused with the others.
bool isForbidden(char32_t c)
{
    return c <= 0x09 || (c >= 0x0B && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029
        || c == 0xFEFF || Text::isBidiControl(c);
}

// The Unicode White_Space property.
bool isWhiteSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

// bypassPermissions is not in the set, so a plan cannot be approved into it. HookAsk::decision()
// tests the same set before it writes a mode.
const QSet<QString>& planModes()
{
    static const QSet<QString> modes {QStringLiteral("acceptEdits"), QStringLiteral("default"), QStringLiteral("auto")};
    return modes;
}

bool isAnswerText(const QString& text)
{
    if (TranscriptNormalizer::scalarCount(text) > maxTextScalars)
        return false;
    // Stays false for an empty text and for one of white space alone, so "a\nb" passes and "\n "
    // does not.
    bool visible = false;
    for (const char32_t c : text.toUcs4()) {
        if (isForbidden(c))
            return false;
        visible = visible || !isWhiteSpace(c);
    }
    return visible;
}

std::optional<Error> check(
    const QList<RelayMessage::QuestionAnswer>& answers, const QList<RelayMessage::Entry::Question>& questions)
{
    if (questions.isEmpty() || answers.size() != questions.size())
        return Error::countMismatch;
    for (qsizetype i = 0; i < answers.size(); ++i) {
        const auto& answer = answers[i];
        const auto& question = questions[i];
        for (const QString& label : answer.selected) {
            // QString equality compares UTF-16 units: the same as comparing scalars.
            const bool offered = std::any_of(question.options.begin(), question.options.end(),
                [&](const auto& option) { return option.label == label; });
            if (!offered)
                return Error::unknownOption;
        }
        // removeDuplicates() edits the list it is called on, hence the copy.
        QStringList distinct = answer.selected;
        if (distinct.removeDuplicates() != 0)
            return Error::duplicateOption;
        if (answer.other && !isAnswerText(*answer.other))
            return Error::badText;
        // Typed text counts as one more choice: one label plus typed text makes 2, which a
        // single-choice question refuses.
        const qsizetype choices = answer.selected.size() + (answer.other ? 1 : 0);
        if (choices == 0)
            return Error::noAnswer;
        if (!question.multiSelect && choices != 1)
            return Error::notMultiSelect;
    }
    return std::nullopt;
}

std::optional<Error> validate(const Choice& choice, const RelayMessage::PendingAsk& ask)
{
    switch (choice.kind) {
    case Choice::Kind::deny:
        if (ask.kind != Kind::permission)
            return Error::wrongKind;
        if (choice.message && !isAnswerText(*choice.message))
            return Error::badText;
        return std::nullopt;
    case Choice::Kind::answers:
        if (ask.kind != Kind::question)
            return Error::wrongKind;
        // An ask without questions becomes an empty list, which check() refuses as countMismatch.
        return check(choice.answers, ask.questions.value_or(QList<RelayMessage::Entry::Question>()));
    case Choice::Kind::approvePlan:
        if (ask.kind != Kind::plan)
            return Error::wrongKind;
        // Approving needs the whole text to have been shown. Denying and keepPlanning skip this
        // test, so a shortened ask can still be turned down.
        if (ask.isTruncated())
            return Error::truncated;
        if (!planModes().contains(choice.text))
            return Error::unknownMode;
        return std::nullopt;
    case Choice::Kind::keepPlanning:
        if (ask.kind != Kind::plan)
            return Error::wrongKind;
        if (!isAnswerText(choice.text))
            return Error::badText;
        return std::nullopt;
    case Choice::Kind::allow:
        if (ask.kind != Kind::permission)
            return Error::wrongKind;
        if (ask.isTruncated())
            return Error::truncated;
        return std::nullopt;
    case Choice::Kind::allowAlways:
        if (ask.kind != Kind::permission)
            return Error::wrongKind;
        if (ask.isTruncated())
            return Error::truncated;
        if (!ask.always || ask.always->isEmpty())
            return Error::noAlways;
        return std::nullopt;
    case Choice::Kind::unknown:
        return Error::wrongKind;
    }
    return Error::wrongKind;
}

} // namespace AnswerRules

} // namespace pomarel
