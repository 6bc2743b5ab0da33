#pragma once

#include "Shared/JSONValue.h"
#include "Shared/RecordReader.h"
#include "Shared/RecordWriter.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <variant>

namespace pomarel {

class Calendar;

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
// without a value is left out; a null reads as missing. The records' rules
// (what they carry, how a message is brought within its size budget) are
// pure functions here, callable from any thread.
class RelayMessage {
public:
    // The most bytes of a message sent over the relay socket.
    static constexpr qsizetype socketBudget = 16358;
    // A pushed event takes fewer bytes than this.
    static constexpr qsizetype pushLimit = 2023;

    // The bytes of one record written alone (an ask, an entry), as it is
    // written inside a message; nothing when it cannot be written.
    template <typename T> static std::optional<QByteArray> encodedRecord(const T& record)
    {
        RecordWriter out;
        record.write(out);
        if (!out.ok())
            return std::nullopt;
        return JSONValue(out.take()).encoded();
    }

    // A double that a producer handed over, made fit to write: NaN and the
    // infinities become nothing (an optional field) or 0 (a required one).
    static std::optional<double> finite(std::optional<double> value);
    static double finiteOrZero(double value);

    // Shortens a held ask by one step for a message with a byte budget;
    // nothing when it cannot be made smaller (the ask holders' rule).
    struct PendingAsk;
    using AskShortener = std::function<std::optional<PendingAsk>(const PendingAsk&)>;

    // One item of an agent's conversation.
    struct Entry {
        // The change that a file-editing tool call makes.
        struct Diff {
            QString path;
            QString oldText; // "old"
            QString newText; // "new"
            void write(RecordWriter& out) const;
            static Diff read(RecordReader& in);
            friend bool operator==(const Diff&, const Diff&) = default;
        };

        // One question shown on the phone.
        struct Question {
            struct Option {
                QString label;
                std::optional<QString> description;
                void write(RecordWriter& out) const;
                static Option read(RecordReader& in);
                friend bool operator==(const Option&, const Option&) = default;
            };
            std::optional<QString> header;
            QString question;
            bool multiSelect = false;
            QList<Option> options;
            void write(RecordWriter& out) const;
            static Question read(RecordReader& in);
            friend bool operator==(const Question&, const Question&) = default;
        };

        // The most bytes of one entry's JSON.
        static constexpr qsizetype maxBytes = 12000;

        QString id;
        qint64 seq = 0;
        std::optional<qint64> rev;
        double ts = 0;
        QString kind; // "user", "assistant", "thinking", "tool", "command", "marker"
        std::optional<QString> text;
        std::optional<bool> meta;
        std::optional<qint64> images;
        std::optional<bool> error;
        std::optional<qint64> part;
        std::optional<qint64> parts;
        std::optional<bool> truncated;
        std::optional<QString> name;
        std::optional<QString> summary;
        std::optional<QString> status; // "running", "ok", "error"
        std::optional<QString> output;
        std::optional<Diff> diff;
        std::optional<bool> subagent;
        std::optional<QString> activity;
        std::optional<QList<Question>> questions;
        std::optional<QString> args;
        std::optional<QString> marker; // "interrupted", "compacted"

        void write(RecordWriter& out) const;
        static Entry read(RecordReader& in);
        // The bytes of json(); nothing when it cannot be written.
        std::optional<QByteArray> encoded() const;
        // This entry brought within maxBytes: pass after pass (at most 12)
        // halves its long texts and shortens its questions, marking it
        // truncated, until it fits.
        Entry shrunk() const;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // One subagent that an agent has working.
    struct Subagent {
        QString id;
        QString name;
        std::optional<QString> summary;
        std::optional<QString> activity;
        void write(RecordWriter& out) const;
        static Subagent read(RecordReader& in);
        friend bool operator==(const Subagent&, const Subagent&) = default;
    };

    // One slash command or skill the phone may offer.
    struct Skill {
        // The most entries of a list.
        static constexpr qsizetype maxCount = 300;

        QString name;
        std::optional<QString> description;
        std::optional<QString> hint;
        QString source; // "builtin", "project", "user", "plugin"
        void write(RecordWriter& out) const;
        static Skill read(RecordReader& in);

        // Whether `name` is a name the user can type after "/": 1 to 80 of
        // [A-Za-z0-9_.:-], the first a letter or digit.
        static bool isValidName(QStringView name);
        // A plugin's skill or command named with the plugin in front
        // ("plugin:name"), unless its own name already begins so.
        static QString pluginName(const QString& plugin, const QString& own);
        // The commands every agent offers, in their order.
        static QList<Skill> builtins();
        // The list the phone gets: the built-ins, then `found` (the project's,
        // the user's and the plugins' entries, in that order); invalid names
        // dropped, the first of a name kept, at most maxCount.
        static QList<Skill> catalogue(const QList<Skill>& found);
        friend bool operator==(const Skill&, const Skill&) = default;
    };

    // The answer to one question: the option labels chosen and any text the
    // user typed.
    struct QuestionAnswer {
        QStringList selected;
        std::optional<QString> other;
        void write(RecordWriter& out) const;
        static QuestionAnswer read(RecordReader& in);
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
        // Whether any text the phone would show holds a zero-width or
        // bidirectional formatting character: such an ask is never offered,
        // so the phone never approves a text that reads otherwise than it is.
        bool hidesText() const;
        void write(RecordWriter& out) const;
        static PendingAsk read(RecordReader& in);
        // The bytes of the ask written alone; 0 when it cannot be written.
        qsizetype encodedSize() const;
        friend bool operator==(const PendingAsk&, const PendingAsk&) = default;
    };

    // "permission", "question", "plan"; nothing for any other string.
    static QString kindName(PendingAsk::Kind kind);
    static std::optional<PendingAsk::Kind> askKind(QStringView name);

    // A change of an agent's held ask: the ask it now holds, or nothing when
    // it holds none any more (written as JSON null).
    struct AskUpdate {
        std::optional<PendingAsk> held;
        static AskUpdate cleared() { return {}; }
        // Written as a bare JSON value rather than an object.
        JSONValue value() const;
        static std::optional<AskUpdate> fromValue(const JSONValue& value);
        friend bool operator==(const AskUpdate&, const AskUpdate&) = default;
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

        void write(RecordWriter& out) const;
        // Any object reads, a choice it cannot make sense of as `unknown`
        // carrying its "kind"; only a value that is not an object fails.
        static AnswerChoice read(RecordReader& in);
        friend bool operator==(const AnswerChoice&, const AnswerChoice&) = default;
    };

    // The phone answers a held ask.
    struct Answer {
        QString requestId;
        QString targetId; // "id": the agent
        QString askId;
        AnswerChoice choice;
        double ts = 0;
        void write(RecordWriter& out) const;
        static Answer read(RecordReader& in);
        friend bool operator==(const Answer&, const Answer&) = default;
    };

    // Whether the agent got the phone's answer.
    struct AnswerResult {
        QString requestId;
        bool ok = false;
        std::optional<QString> error; // "off", "stale", "invalid", "rate_limited"
        void write(RecordWriter& out) const;
        static AnswerResult read(RecordReader& in);
        friend bool operator==(const AnswerResult&, const AnswerResult&) = default;
    };

    // A prompt the phone asks to type into an agent's terminal.
    struct Prompt {
        QString requestId;
        QString targetId; // "id": the agent
        QString text;
        double ts = 0; // seconds since 1970
        void write(RecordWriter& out) const;
        static Prompt read(RecordReader& in);
        friend bool operator==(const Prompt&, const Prompt&) = default;
    };

    // Whether a prompt reached the agent.
    struct PromptResult {
        QString requestId;
        bool ok = false;
        std::optional<QString> error; // a prompt block's raw value
        std::optional<bool> queued; // never false
        void write(RecordWriter& out) const;
        static PromptResult read(RecordReader& in);
        friend bool operator==(const PromptResult&, const PromptResult&) = default;
    };

    // The phone opens (or reopens) an agent's conversation.
    struct Subscribe {
        QString targetId; // "id"
        std::optional<QString> session;
        std::optional<qint64> since;
        double ts = 0;
        void write(RecordWriter& out) const;
        static Subscribe read(RecordReader& in);
        friend bool operator==(const Subscribe&, const Subscribe&) = default;
    };

    // The phone asks for the page before a position.
    struct GetHistory {
        QString targetId; // "id"
        QString before;
        double ts = 0;
        void write(RecordWriter& out) const;
        static GetHistory read(RecordReader& in);
        // The position "before" names: an unsigned 64-bit number in decimal
        // digits after an optional sign, "-" only before zero; nothing for
        // anything else (empty, other characters, too large).
        std::optional<quint64> cursor() const;
        friend bool operator==(const GetHistory&, const GetHistory&) = default;
    };

    // The phone asks for the agent's skills.
    struct GetSkills {
        QString targetId; // "id"
        double ts = 0;
        void write(RecordWriter& out) const;
        static GetSkills read(RecordReader& in);
        friend bool operator==(const GetSkills&, const GetSkills&) = default;
    };

    // The "session" of a conversation: 16 lowercase hex characters naming
    // the agent's Claude Code session.
    static QString conversationToken(const QString& sessionId);

    // The most bytes of entries (each measured as its JSON plus 1) in one
    // conversation message, and of items in a skills message.
    static constexpr qsizetype entriesBudget = 15600;
    // `entries` split into consecutive batches within entriesBudget; the
    // first entry of a batch is always taken; an empty list gives one empty
    // batch.
    static QList<QList<Entry>> batches(const QList<Entry>& entries);

    // A page of a conversation.
    struct History {
        QString targetId; // "id"
        QString session;
        QList<Entry> entries;
        std::optional<QString> before;
        std::optional<QString> older;
        std::optional<bool> start;
        std::optional<bool> reset;
        bool done = false;
        std::optional<QString> error; // "unknown_agent", "no_transcript", "disabled"
        double ts = 0;
        void write(RecordWriter& out) const;
        static History read(RecordReader& in);
        // Why no entries follow: an empty session, no entries, "done", and
        // "reset" unless it answers a request for an older page.
        static History failure(const QString& targetId, const QString& error, bool answersPage, double ts);
        friend bool operator==(const History&, const History&) = default;
    };

    // What changed in a conversation.
    struct Delta {
        QString targetId; // "id"
        QString session;
        QList<Entry> entries;
        double ts = 0;
        std::optional<QString> status;
        std::optional<bool> canPrompt;
        std::optional<QString> promptBlock;
        std::optional<bool> canReply;
        std::optional<bool> canApprove;
        std::optional<QString> asks;
        std::optional<QList<Subagent>> subagents;
        std::optional<AskUpdate> ask; // none: the held ask did not change
        void write(RecordWriter& out) const;
        static Delta read(RecordReader& in);
        // This delta (its time made finite) with its held ask shortened by
        // `shorten`, step by step, until the whole message takes at most
        // socketBudget bytes or the ask cannot be shortened further.
        Delta fitted(const AskShortener& shorten) const;
        friend bool operator==(const Delta&, const Delta&) = default;
    };

    // The skills and slash commands the phone may offer.
    struct Skills {
        QString targetId; // "id"
        QList<Skill> items;
        void write(RecordWriter& out) const;
        static Skills read(RecordReader& in);
        // A message holding the leading `items` whose measures (JSON plus 1)
        // add up to at most entriesBudget.
        static Skills fitted(const QString& targetId, const QList<Skill>& items);
        friend bool operator==(const Skills&, const Skills&) = default;
    };

    // The text on an agent's terminal screen.
    struct Screen {
        // The most escaped bytes of screen text.
        static constexpr qsizetype maxEscapedBytes = 12000;

        QString targetId; // "id"
        QString text;
        double ts = 0;
        void write(RecordWriter& out) const;
        static Screen read(RecordReader& in);
        // A message of the printable end of `text`, at most maxEscapedBytes.
        static Screen make(const QString& targetId, const QString& text, double ts);
        friend bool operator==(const Screen&, const Screen&) = default;
    };

    // One element of a snapshot's "agents".
    struct Agent {
        // The most user-perceived characters of a branch or task title.
        static constexpr qsizetype maxNameCharacters = 80;

        QString id;
        QString label;
        QString kind;
        std::optional<QString> project;
        QString status; // "waiting", "working", "ready", "idle", "paused"
        std::optional<double> waitingSince;
        std::optional<double> costToday; // US dollars
        bool canReply = false;
        bool canApprove = false;
        std::optional<QString> asks; // "question", "plan"
        std::optional<QString> branch;
        std::optional<QString> title;
        std::optional<bool> canView;
        std::optional<bool> canPrompt;
        std::optional<QString> promptBlock;
        std::optional<bool> promptMultiline;
        std::optional<PendingAsk> ask;
        void write(RecordWriter& out) const;
        static Agent read(RecordReader& in);

        // The status the phone shows: "waiting" for an agent that holds an
        // ask, unless it is "paused"; else the row's own.
        static QString shownStatus(const QString& rowStatus, bool holdsAsk);
        // A branch or task title as the phone gets it: on one line as a
        // push's texts are (Event::line()), at most maxNameCharacters, a
        // longer one cut to one less and "…". Nothing when nothing is left.
        static std::optional<QString> shortName(const QString& name);
        friend bool operator==(const Agent&, const Agent&) = default;
    };

    // Today's counts and sums over the agents.
    struct Totals {
        // Constructors rather than member initializers: a snapshot, the
        // first kind of message, must be known to be default-constructible
        // before this class is complete.
        Totals() noexcept
            : agents(0)
            , waiting(0)
            , costToday(0)
            , waitedTodaySec(0)
        { }
        Totals(qint64 agents, qint64 waiting, double costToday, double waitedTodaySec) noexcept
            : agents(agents)
            , waiting(waiting)
            , costToday(costToday)
            , waitedTodaySec(waitedTodaySec)
        { }
        qint64 agents;
        qint64 waiting;
        double costToday; // US dollars
        double waitedTodaySec;
        void write(RecordWriter& out) const;
        static Totals read(RecordReader& in);
        friend bool operator==(const Totals&, const Totals&) = default;
    };

    // One dev-server or data process with listening ports.
    struct Port {
        // The most port records of a snapshot.
        static constexpr qsizetype maxCount = 40;

        QList<qint64> ports;
        QString name;
        QString group; // "dev", "data"
        std::optional<QString> project;
        std::optional<QString> framework;
        std::optional<quint64> memoryBytes;
        std::optional<double> cpuPercent;
        std::optional<QString> id;
        std::optional<bool> canStop;
        void write(RecordWriter& out) const;
        static Port read(RecordReader& in);
        friend bool operator==(const Port&, const Port&) = default;
    };

    // A port record with the process id its row was listed under.
    struct ListedPort {
        Port port;
        qint64 pid = 0;
    };
    // The port records a snapshot carries: those of the "dev" and "data"
    // groups with a listening port, by group (dev first), first port and
    // process id, the first Port::maxCount of them.
    static QList<Port> chosenPorts(const QList<ListedPort>& rows);

    // The full picture sent to the phone.
    struct Snapshot {
        QList<Agent> agents;
        Totals totals;
        double ts = 0;
        std::optional<QList<Port>> ports;
        std::optional<QStringList> features;
        void write(RecordWriter& out) const;
        static Snapshot read(RecordReader& in);

        // "chat", "chat-on", "prompts-on", "usage", "usage-on", as switched on.
        static QStringList featureList(bool chatOn, bool promptsOn, bool usageOn);
        // This snapshot with every NaN or infinite figure gone (optional
        // fields) or 0 (required ones).
        Snapshot withFiniteFigures() const;
        // This snapshot (figures made finite) brought within socketBudget:
        // ports dropped from the end, then the largest ask shortened by
        // `shorten`, then asks dropped from the end, stopping as soon as it
        // fits. Nothing when it does not fit even then.
        std::optional<Snapshot> fitted(const AskShortener& shorten) const;
        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    // One agent that now waits or has finished, sent as a push.
    struct Event {
        static constexpr qsizetype maxTitleScalars = 120;
        static constexpr qsizetype maxDetailScalars = 200;

        QString kind; // "waiting", "finished"
        QString id;
        QString label;
        double ts = 0;
        bool canApprove = false;
        std::optional<QString> asks;
        std::optional<QString> title;
        std::optional<QString> detail;
        std::optional<QString> askId;
        void write(RecordWriter& out) const;
        static Event read(RecordReader& in);

        // `text` as one line: as it may be shown (Text::shown()), every run
        // of white space one space, none at either end; at most `maxScalars`
        // ("…" at the end of a longer one, whole characters). Nothing when
        // nothing is left.
        static std::optional<QString> line(const QString& text, qsizetype maxScalars);
        // The one line naming the agent's work: its task title when there is
        // one (even a blank one, which is then left out), else its project,
        // else the last component of its folder; then its branch; joined by
        // " · ", at most maxTitleScalars. Nothing when nothing is left.
        static std::optional<QString> titleLine(const std::optional<QString>& taskTitle,
            const std::optional<QString>& project, const std::optional<QString>& folder,
            const std::optional<QString>& branch);
        // What the agent waits for, or the start of its last reply: line()
        // of at most maxDetailScalars.
        static std::optional<QString> detailLine(const QString& text);
        // This event brought under pushLimit: without "detail", then without
        // "title", then with its label cut. Nothing when even an empty label
        // does not fit.
        std::optional<Event> fitted() const;
        friend bool operator==(const Event&, const Event&) = default;
    };

    // The phone asks for its usage history.
    struct GetUsageHistory {
        QString requestId;
        qint64 days = 0;
        double ts = 0;
        void write(RecordWriter& out) const;
        static GetUsageHistory read(RecordReader& in);
        friend bool operator==(const GetUsageHistory&, const GetUsageHistory&) = default;
    };

    // The usage history of a range of days, or a refusal.
    struct UsageHistory {
        // The most bytes of an answer.
        static constexpr qsizetype budget = 16000;
        static constexpr int maxSeries = 6;
        static constexpr int maxProjects = 15;
        static constexpr qsizetype maxNameScalars = 40;
        // Amounts beyond this are written as this.
        static constexpr double cap = 9000000000000000.0;

        // Names one series of a chart: by name, or the one that gathers the rest.
        struct Series {
            std::optional<QString> name;
            std::optional<bool> other;
            static Series named(const QString& name) { return {name, std::nullopt}; }
            static Series rest() { return {std::nullopt, true}; }
            void write(RecordWriter& out) const;
            static Series read(RecordReader& in);
            friend bool operator==(const Series&, const Series&) = default;
        };
        // One day, written as [date, waitedSec, cost, tokens].
        struct Row {
            QString date;
            qint64 waitedSec = 0;
            QList<qint64> cost; // US cents per cost series
            QList<qint64> tokens; // per token series
            // Written as a bare JSON value rather than an object.
            JSONValue value() const;
            static std::optional<Row> fromValue(const JSONValue& value);
            friend bool operator==(const Row&, const Row&) = default;
        };
        // One project's totals, written as [name, costCents, tokens].
        struct Project {
            QString name;
            qint64 costCents = 0;
            qint64 tokens = 0;
            // Written as a bare JSON value rather than an object.
            JSONValue value() const;
            static std::optional<Project> fromValue(const JSONValue& value);
            friend bool operator==(const Project&, const Project&) = default;
        };

        QString requestId;
        qint64 days = 0;
        std::optional<QString> error;
        std::optional<QString> today;
        double ts = 0;
        std::optional<QList<Series>> costSeries;
        std::optional<QList<Series>> tokenSeries;
        std::optional<QList<Row>> rows;
        std::optional<QList<Project>> projects;
        void write(RecordWriter& out) const;
        static UsageHistory read(RecordReader& in);

        // A refusal: only "requestId", "days", "error" and "ts".
        static UsageHistory refusal(const QString& requestId, qint64 days, const QString& error, double ts);

        // One day's figures as the history keeps them.
        struct DayFigures {
            double waitedSec = 0;
            QList<double> costDollars; // per cost series
            QList<double> tokens; // per token series
        };
        struct ProjectFigures {
            QString name;
            double costDollars = 0;
            qint64 tokens = 0;
        };
        // The answer for `days` days ending with `now`'s day in `calendar`:
        // one row per day, oldest first, its figures from `figures` (by day
        // key; a day without figures is a row of zeros); at most maxSeries of
        // each series and maxProjects projects; fitted into budget by
        // dropping projects from the end, a quarter at a time. A refusal
        // "too_large" when it does not fit with no project left.
        static UsageHistory answer(const QString& requestId, qint64 days, const QDateTime& now,
            const Calendar& calendar, const QList<Series>& costSeries, const QList<Series>& tokenSeries,
            const std::function<std::optional<DayFigures>(const QString& dayKey)>& figures,
            const QList<ProjectFigures>& projects, double ts);

        // The day keys of the `days` days ending with `now`'s day, oldest first.
        static QStringList dayKeys(const QDateTime& now, const Calendar& calendar, qint64 days);
        // A whole count: capped, rounded half away from zero; 0 for a
        // negative, zero or non-finite value.
        static qint64 wholeAmount(double value);
        // Each series' dollars as whole cents that add up to the day's total
        // rounded to the cent: the whole-cent parts, plus one cent each to the
        // largest fractions (the earlier series on a tie).
        static QList<qint64> centsSplit(const QList<double>& dollars);
        // A project's dollars as whole cents, rounded half away from zero.
        static qint64 cents(double dollars);
        // A series or project name as the phone shows it.
        static QString displayName(const QString& name);
        friend bool operator==(const UsageHistory&, const UsageHistory&) = default;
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
