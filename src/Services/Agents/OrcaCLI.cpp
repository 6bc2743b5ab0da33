/*
 * Builds the orca tool's command lines, runs them with a time limit and turns its JSON replies
 * into an error text or screen text. The two commands pass output and exit status to error(),
 * where an empty optional means success. For the two screen readers an empty optional means the
 * opposite, that nothing could be read. Replies are parsed leniently: a missing level ends as an
 * absent value.
 */
#include "Services/Agents/OrcaCLI.h"

#include "Model/TerminalLocator.h"
#include "Platform/ToolPaths.h"
#include "Services/Processes/ProcessRunner.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace pomarel::OrcaCLI {

namespace {

using namespace std::chrono_literals;

// This file's texts, translated under the context "OrcaCLI".
struct Tr {
    Q_DECLARE_TR_FUNCTIONS(OrcaCLI)
};

QJsonObject object(const QByteArray& json)
{
    // Bytes that are not a JSON object come out as an empty object, so callers need no parse
    // check: every later lookup simply finds nothing.
    return QJsonDocument::fromJson(json).object();
}

std::optional<QString> tailOf(const QJsonObject& terminal)
{
    const QJsonValue tail = terminal.value(QLatin1String("tail"));
    if (!tail.isArray())
        return std::nullopt;
    QStringList lines;
    for (const QJsonValue& line : tail.toArray()) {
        // One line that is not a string voids the whole tail, rather than giving a screen with a
        // gap in it. An empty array is still a valid tail and gives an empty string.
        if (!line.isString())
            return std::nullopt;
        lines.append(line.toString());
    }
    return lines.join(QLatin1Char('\n'));
}

std::optional<QJsonObject> terminalOf(const QJsonObject& reply)
{
    const QJsonValue result = reply.value(QLatin1String("result"));
    if (!result.isObject())
        return std::nullopt;
    const QJsonValue terminal = result.toObject().value(QLatin1String("terminal"));
    if (!terminal.isObject())
        return std::nullopt;
    return terminal.toObject();
}

} // namespace

std::optional<QString> url()
{
    return ToolPaths::find(Tool::Orca);
}

std::optional<QString> send(const QString& cli, const QString& handle, const QString& text, bool enter)
{
    if (!TerminalLocator::isValidOrcaHandle(handle))
        return Tr::tr("Invalid terminal handle");
    // The text is joined to its option, so a text that begins with a dash is
    // never read as an option.
    QStringList arguments {QStringLiteral("terminal"), QStringLiteral("send"), QStringLiteral("--terminal"), handle,
        QStringLiteral("--text=") + text};
    if (enter)
        arguments.append(QStringLiteral("--enter"));
    arguments.append(QStringLiteral("--json"));
    const auto result = ProcessRunner::run(cli, arguments, std::nullopt, 5s);
    if (!result)
        return Tr::tr("Couldn't run the orca CLI");
    return error(result->output, result->status, Tr::tr("Orca couldn't send the reply"));
}

std::optional<QString> switchTerminal(const QString& cli, const QString& handle)
{
    const auto result = ProcessRunner::run(cli,
        {QStringLiteral("terminal"), QStringLiteral("switch"), QStringLiteral("--terminal"), handle,
            QStringLiteral("--json")},
        std::nullopt, 3s);
    if (!result)
        return Tr::tr("Couldn't run the orca CLI");
    return error(result->output, result->status, Tr::tr("Orca couldn't switch tabs"));
}

std::optional<QString> error(const QByteArray& json, int exitStatus, const QString& fallback)
{
    const QJsonObject reply = object(json);
    // Both signs of success are needed, and "ok" must be the JSON value true: 1 or "true" does not
    // count.
    if (exitStatus == 0 && reply.value(QLatin1String("ok")) == QJsonValue(true))
        return std::nullopt;
    // When "error" is missing or no object, toObject() gives an empty one and the code is simply
    // not a string. With a code "gone" and the fallback "Failed", the text is "Failed (gone)".
    const QJsonValue code = reply.value(QLatin1String("error")).toObject().value(QLatin1String("code"));
    if (code.isString())
        return QStringLiteral("%1 (%2)").arg(fallback, code.toString());
    return fallback;
}

std::optional<QString> screen(const QByteArray& json)
{
    const std::optional<QJsonObject> terminal = terminalOf(object(json));
    return terminal ? tailOf(*terminal) : std::nullopt;
}

std::optional<QString> renderedScreen(const QByteArray& json)
{
    const QJsonObject reply = object(json);
    if (reply.value(QLatin1String("ok")) != QJsonValue(true))
        return std::nullopt;
    const std::optional<QJsonObject> terminal = terminalOf(reply);
    // A reply whose "source" is absent or something else is refused even if it has a tail, because
    // its lines need not be what the terminal shows.
    if (!terminal || terminal->value(QLatin1String("source")) != QJsonValue(QStringLiteral("screen")))
        return std::nullopt;
    return tailOf(*terminal);
}

} // namespace pomarel::OrcaCLI
