#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace pomarel {

// The records of the phone message model that describe a waiting agent to the
// phone and carry the phone's answer back.
struct RelayMessage {
    struct Entry {
        // One question shown on the phone.
        struct Question {
            struct Option {
                QString label;
                std::optional<QString> description;
                friend bool operator==(const Option&, const Option&) = default;
            };
            std::optional<QString> header;
            QString question;
            bool multiSelect = false;
            QList<Option> options;
            friend bool operator==(const Question&, const Question&) = default;
        };
    };

    // The answer to one question: the option labels chosen and any text the
    // user typed.
    struct QuestionAnswer {
        QStringList selected;
        std::optional<QString> other;
        friend bool operator==(const QuestionAnswer&, const QuestionAnswer&) = default;
    };

    // One held ask as the phone shows it.
    struct PendingAsk {
        enum class Kind { permission, question, plan };

        QString askId;
        Kind kind = Kind::permission;
        double since = 0; // whole seconds since 1970
        std::optional<QString> tool;
        std::optional<QString> summary;
        std::optional<QString> always; // what an allow-always answer would allow
        std::optional<QList<Entry::Question>> questions;
        std::optional<QString> plan;
        std::optional<bool> truncated; // never false: absent when nothing was cut

        bool isTruncated() const { return truncated.value_or(false); }
        friend bool operator==(const PendingAsk&, const PendingAsk&) = default;
    };

    // A prompt the phone asks to type into an agent's terminal.
    struct Prompt {
        QString requestId;
        QString targetId; // the agent
        QString text;
        double ts = 0; // seconds since 1970
        friend bool operator==(const Prompt&, const Prompt&) = default;
    };

    // The phone's answer to an agent's prompt in its terminal: "text",
    // "allow" or "deny".
    struct Reply {
        QString requestId;
        QString targetId; // the agent
        QString action;
        std::optional<QString> text;
        double ts = 0; // seconds since 1970
        friend bool operator==(const Reply&, const Reply&) = default;
    };

    // The phone asks to stop the process of a port row.
    struct Stop {
        QString requestId;
        QString targetId; // the port row
        double ts = 0; // seconds since 1970
        friend bool operator==(const Stop&, const Stop&) = default;
    };

    // The phone's answer to an ask.
    struct AnswerChoice {
        enum class Kind { deny, answers, approvePlan, keepPlanning, unknown, allow, allowAlways };

        Kind kind = Kind::unknown;
        std::optional<QString> message; // deny
        QList<QuestionAnswer> answers; // answers
        QString text; // approvePlan: the mode; keepPlanning: the feedback; unknown: the kind

        static AnswerChoice allow() { return {Kind::allow, {}, {}, {}}; }
        static AnswerChoice allowAlways() { return {Kind::allowAlways, {}, {}, {}}; }
        static AnswerChoice deny(std::optional<QString> message = std::nullopt)
        {
            return {Kind::deny, std::move(message), {}, {}};
        }
        static AnswerChoice withAnswers(QList<QuestionAnswer> answers)
        {
            return {Kind::answers, {}, std::move(answers), {}};
        }
        static AnswerChoice approvePlan(QString mode) { return {Kind::approvePlan, {}, {}, std::move(mode)}; }
        static AnswerChoice keepPlanning(QString feedback) { return {Kind::keepPlanning, {}, {}, std::move(feedback)}; }
        static AnswerChoice unknownKind(QString kind) { return {Kind::unknown, {}, {}, std::move(kind)}; }

        friend bool operator==(const AnswerChoice&, const AnswerChoice&) = default;
    };
};

} // namespace pomarel
