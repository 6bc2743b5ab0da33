#pragma once

#include "Shared/JSONValue.h"
#include "Shared/RelayMessage.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

namespace pomarel {

// One request of the Codex app server (a command, network or file-edit
// approval, or questions for the user) as a phone ask, with what is needed to
// answer it. A request is offered only when every field it carries is known
// here, the phone can show what is approved, and a command approval allows a
// plain "accept"; anything else stays with the terminal, and the reason says
// why. Pure.
struct CodexAsk {
    struct Question {
        QString id; // the server's; the key of its answer
        QStringList labels; // the server's option labels, in its order
        bool other = false; // free text allowed
        friend bool operator==(const Question&, const Question&) = default;
    };

    // How an answer becomes the server's result.
    struct Kind {
        enum class Type { approval, questions };
        Type type = Type::approval;
        bool always = false; // approval: "acceptForSession" is offered
        QString deny; // approval: "decline" or "cancel"
        QList<Question> questions; // questions: in the request's order
        friend bool operator==(const Kind&, const Kind&) = default;
    };

    // Why a request is left to the terminal.
    struct NotOffered {
        enum class Reason {
            unknownField,
            unshowable,
            method,
            noThread,
            notACommand,
            decisions,
            noAccept,
            grantRoot,
            noFiles,
        };
        Reason reason = Reason::method;
        QString detail; // the field's name, or what cannot be shown
        QString description() const;
        friend bool operator==(const NotOffered&, const NotOffered&) = default;
    };

    RelayMessage::PendingAsk ask;
    Kind kind;
    QString threadId;
    JSONValue requestId; // kept as received, a number or a string

    // The request `method` with `params` as a phone ask. `files` are the
    // paths recorded for the request's item, `cwd` the working folder of the
    // thread's top session.
    static std::variant<CodexAsk, NotOffered> read(const QString& method, const JSONValue& params,
        const JSONValue& requestId, const std::optional<QStringList>& files, const std::optional<QString>& cwd,
        const QString& askId, const QDateTime& now);

    // The "result" of the response for the phone's `choice`; nothing when the
    // choice cannot be expressed for this request.
    std::optional<JSONValue> response(const RelayMessage::AnswerChoice& choice) const;

    // The script of a login-shell wrapper (`bash -lc '<script>'`), or the
    // command unchanged.
    static QString unwrapped(const QString& command);

    friend bool operator==(const CodexAsk&, const CodexAsk&) = default;
};

} // namespace pomarel
