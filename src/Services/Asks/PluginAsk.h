#pragma once

#include "Model/AgentKind.h"
#include "Services/Hooks/AgentHookEvent.h"
#include "Shared/RelayMessage.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

namespace pomarel {

// A permission request or a set of questions that an agent plugin (opencode,
// Kilo Code) forwarded to the hook socket, as the phone shows it, and the
// reply the plugin expects for the phone's answer.
struct PluginAsk {
    struct Question {
        QStringList labels; // the plugin's option labels, in order
        bool custom = true; // the question takes a typed answer
        friend bool operator==(const Question&, const Question&) = default;
    };

    // Why an event is not offered to the phone.
    struct NotOffered {
        enum class Case { unshowable, noRequest };
        Case which = Case::noRequest;
        QString member; // the payload member that cannot be shown (unshowable)

        static NotOffered unshowable(QString member) { return {Case::unshowable, std::move(member)}; }
        static NotOffered noRequest() { return {Case::noRequest, {}}; }
        QString description() const;
        friend bool operator==(const NotOffered&, const NotOffered&) = default;
    };

    static constexpr qsizetype maxRequestId = 200;

    RelayMessage::PendingAsk ask;
    // Questions for a question ask; none for a permission ask.
    std::optional<QList<Question>> questions;
    QString requestId; // the plugin's id of the request

    bool isQuestion() const { return questions.has_value(); }

    // The plugin's permission names and the tool names shown for them.
    static const QHash<QString, QString>& tools();
    // The agent kind named like an event source.
    static AgentKind agentKind(AgentHookEvent::Source source);

    // The ask an event makes, or why it is left to the agent (a text that
    // hides itself among the reasons).
    static std::variant<PluginAsk, NotOffered> read(
        const AgentHookEvent& event, const QString& askId, const QDateTime& now);
    // The text shown for "allow always", or nothing.
    static std::optional<QString> always(
        const std::optional<JSONValue>& patterns, const QString& tool, const QString& agent);
    // The reply for `choice`, or nothing when this ask cannot take it.
    std::optional<QByteArray> decision(const RelayMessage::AnswerChoice& choice) const;

    friend bool operator==(const PluginAsk&, const PluginAsk&) = default;

private:
    static std::variant<PluginAsk, NotOffered> assembled(
        const AgentHookEvent& event, const QString& askId, const QDateTime& now);
};

} // namespace pomarel
