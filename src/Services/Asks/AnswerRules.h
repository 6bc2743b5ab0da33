#pragma once

#include "Shared/RelayMessage.h"

#include <QSet>
#include <QString>
#include <optional>

namespace pomarel {

// Why an ask store refuses a phone answer.
enum class AnswerRefusal {
    stale, // the ask is not held (any more), belongs to another agent, or the answer did not arrive
    invalid, // the answer does not fit the ask, or no reply could be built for it
    off, // answering from the phone is switched off
    rateLimited, // too many answers in the phone bridge's window
};

// The code the phone is sent for a refusal: "stale", "invalid", "off", "rate_limited".
QString phoneCode(AnswerRefusal refusal);

// The outcome of answering a held ask: the agent's label, or a refusal.
struct AnswerResult {
    std::optional<QString> label;
    std::optional<AnswerRefusal> refusal;

    static AnswerResult success(QString label) { return {std::move(label), std::nullopt}; }
    static AnswerResult failure(AnswerRefusal refusal) { return {std::nullopt, refusal}; }
    bool ok() const { return label.has_value(); }
    friend bool operator==(const AnswerResult&, const AnswerResult&) = default;
};

// Whether a phone answer is a sensible answer to the ask it names: the right
// kind of answer for the kind of ask, a known plan mode, offered option labels
// and typed text within the text rules. Every ask store checks answers here.
namespace AnswerRules {

enum class Error {
    wrongKind, // the choice does not belong to the kind of ask, or is not recognised
    truncated, // an approval of an ask whose text was shortened
    noAlways, // allow always without an always text
    unknownMode, // a plan mode outside planModes()
    countMismatch, // no questions, or as many answers as questions
    unknownOption, // a label that is not an option of the question
    duplicateOption, // a label chosen twice
    noAnswer, // neither a label nor typed text
    notMultiSelect, // several choices for a single-choice question
    badText, // a message, feedback or typed answer that is not an answer text
};

// Longest answer text, in Unicode scalars.
constexpr qsizetype maxTextScalars = 1000;

// "acceptEdits", "default" and "auto".
const QSet<QString>& planModes();

// None when `choice` is acceptable for `ask`.
std::optional<Error> validate(const RelayMessage::AnswerChoice& choice, const RelayMessage::PendingAsk& ask);
std::optional<Error> check(
    const QList<RelayMessage::QuestionAnswer>& answers, const QList<RelayMessage::Entry::Question>& questions);
// At most 1,000 scalars, not blank, and free of control, line- and
// paragraph-separator, bidirectional-override and byte-order-mark
// characters (line feed is allowed).
bool isAnswerText(const QString& text);

} // namespace AnswerRules

} // namespace pomarel
