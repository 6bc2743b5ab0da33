#pragma once

#include "Shared/JSONValue.h"
#include "Shared/RecordReader.h"
#include "Shared/RecordWriter.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

namespace pomarel {

// One message between the desktop and the paired phone: one of twenty kinds,
// each carrying one body record. On the wire a message is one flat JSON
// object: the body's keys and "type", the kind's name, with keys sorted at
// every depth and "/" unescaped (encoded()); decode() reads it back.
//
// Every body record (and every record nested in one) is a plain value with
//     void write(RecordWriter& out) const;      // its own keys, never "type"
//     static Body read(RecordReader& in);        // failures go to `in`
//     friend bool operator==(const Body&, const Body&) = default;
// so that encoded() and decode() handle all kinds alike. An optional field
// without a value is left out; a null reads as missing.
class RelayMessage {
public:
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
        // Placeholder coding until the record's keys are written out: fails
        // both ways, so no such message passes unread.
        void write(RecordWriter& out) const { out.fail(); }
        static Prompt read(RecordReader& in)
        {
            in.fail();
            return {};
        }
        friend bool operator==(const Prompt&, const Prompt&) = default;
    };

    // The phone's answer to an agent's prompt in its terminal: "text",
    // "allow" or "deny". Keys "requestId", "id", "action", "text", "ts".
    struct Reply {
        QString requestId;
        QString targetId; // the agent
        QString action;
        std::optional<QString> text; // for "text" only
        double ts = 0; // the phone's clock, seconds since 1970
        void write(RecordWriter& out) const;
        static Reply read(RecordReader& in);
        friend bool operator==(const Reply&, const Reply&) = default;
    };

    // The outcome of a Reply or a Stop: "ok", or a short code in "error".
    struct ReplyResult {
        QString requestId;
        bool ok = false;
        std::optional<QString> error; // absent when ok
        void write(RecordWriter& out) const;
        static ReplyResult read(RecordReader& in);
        friend bool operator==(const ReplyResult&, const ReplyResult&) = default;
    };

    // The phone asks to stop the process of a port row. Keys "requestId",
    // "id", "ts".
    struct Stop {
        QString requestId;
        QString targetId; // the port row
        double ts = 0; // the phone's clock, seconds since 1970
        void write(RecordWriter& out) const;
        static Stop read(RecordReader& in);
        friend bool operator==(const Stop&, const Stop&) = default;
    };

    // The phone asks for a fresh snapshot; only a time stamp ("ts").
    struct GetSnapshot {
        double ts = 0; // seconds since 1970
        void write(RecordWriter& out) const;
        static GetSnapshot read(RecordReader& in);
        friend bool operator==(const GetSnapshot&, const GetSnapshot&) = default;
    };

    // The phone stops following its conversation; only a time stamp ("ts").
    struct Unsubscribe {
        double ts = 0; // seconds since 1970
        void write(RecordWriter& out) const;
        static Unsubscribe read(RecordReader& in);
        friend bool operator==(const Unsubscribe&, const Unsubscribe&) = default;
    };

    // Bodies whose records are still to be written out. Each placeholder
    // fails to write and to read, so no such message passes unread; a record
    // replaces its placeholder here, keeping the name.
#define POMAREL_RELAY_BODY_PLACEHOLDER(Name)                                                                          \
    struct Name {                                                                                                      \
        void write(RecordWriter& out) const { out.fail(); }                                                            \
        static Name read(RecordReader& in)                                                                             \
        {                                                                                                              \
            in.fail();                                                                                                 \
            return {};                                                                                                 \
        }                                                                                                              \
        friend bool operator==(const Name&, const Name&) = default;                                                    \
    };
    POMAREL_RELAY_BODY_PLACEHOLDER(Snapshot)
    POMAREL_RELAY_BODY_PLACEHOLDER(Event)
    POMAREL_RELAY_BODY_PLACEHOLDER(Answer)
    POMAREL_RELAY_BODY_PLACEHOLDER(AnswerResult)
    POMAREL_RELAY_BODY_PLACEHOLDER(Subscribe)
    POMAREL_RELAY_BODY_PLACEHOLDER(GetHistory)
    POMAREL_RELAY_BODY_PLACEHOLDER(GetSkills)
    POMAREL_RELAY_BODY_PLACEHOLDER(History)
    POMAREL_RELAY_BODY_PLACEHOLDER(Delta)
    POMAREL_RELAY_BODY_PLACEHOLDER(PromptResult)
    POMAREL_RELAY_BODY_PLACEHOLDER(Skills)
    POMAREL_RELAY_BODY_PLACEHOLDER(Screen)
    POMAREL_RELAY_BODY_PLACEHOLDER(GetUsageHistory)
    POMAREL_RELAY_BODY_PLACEHOLDER(UsageHistory)
#undef POMAREL_RELAY_BODY_PLACEHOLDER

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

    // The kinds, in this order; a kind's "type" on the wire is its name.
    enum class Kind {
        snapshot,
        event,
        replyResult,
        getSnapshot,
        reply,
        stop,
        answer,
        answerResult,
        subscribe,
        unsubscribe,
        getHistory,
        getSkills,
        prompt,
        history,
        delta,
        promptResult,
        skills,
        screen,
        getUsageHistory,
        usageHistory,
    };
    static constexpr int kindCount = 20;

    // The body of each kind, at the kind's index.
    using Body = std::variant<Snapshot, Event, ReplyResult, GetSnapshot, Reply, Stop, Answer, AnswerResult, Subscribe,
        Unsubscribe, GetHistory, GetSkills, Prompt, History, Delta, PromptResult, Skills, Screen, GetUsageHistory,
        UsageHistory>;

    // The message of the kind whose body `body` is.
    template <typename T>
        requires std::is_constructible_v<Body, T&&>
    RelayMessage(T&& body)
        : m_body(std::forward<T>(body))
    {
    }

    Kind kind() const { return Kind(m_body.index()); }
    const Body& body() const { return m_body; }
    // The body when the message is of that body's kind; null otherwise.
    template <typename T> const T* get() const { return std::get_if<T>(&m_body); }

    // The "type" of a kind, and the kind of a "type" (exact letters).
    static QString typeName(Kind kind);
    static std::optional<Kind> kindOfType(QStringView type);

    // The message as compact UTF-8 JSON; the same message always gives the
    // same bytes. Nothing when it cannot be written (a NaN or infinite
    // number anywhere): the caller sends nothing for it.
    std::optional<QByteArray> encoded() const;

    // Why decode() failed: `malformed` when "type" names no kind (a frame
    // error, as for a damaged frame); `unreadable` for anything else (not
    // JSON, not an object, "type" missing or not a string, a body that does
    // not read). Callers drop the message either way.
    enum class DecodeError { malformed, unreadable };
    static std::optional<RelayMessage> decode(QByteArrayView bytes, DecodeError* error = nullptr);

    friend bool operator==(const RelayMessage&, const RelayMessage&) = default;

private:
    Body m_body;
};

} // namespace pomarel
