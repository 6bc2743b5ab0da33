/*
 * Finds and controls containers by running the docker program and reading its text output. list()
 * runs "docker ps" and hands the output to parse(), which turns each JSON line into a Container
 * with the help of composeProject() and ports(). perform() checks the id before it starts docker
 * to stop or restart a container. Both block until docker ends or the time limit passes, and no
 * state is kept between calls apart from the two constant name sets.
 */
#include "Services/Ports/DockerScanner.h"

#include "Platform/ToolPaths.h"
#include "Services/Processes/ProcessRunner.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace pomarel::DockerScanner {

namespace {

constexpr std::chrono::seconds listTimeout {4};
constexpr std::chrono::seconds actionTimeout {30};

std::optional<int> parsePort(QStringView text)
{
    // Nine digits at most keep the sum below the limit of int: 999999999 fits, while ten digits
    // might not.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Builds the number digit by digit: "8080" goes through 8, 80 and 808 to 8080.
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

std::optional<Container> containerFrom(const QByteArray& line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue id = object.value(QLatin1String("ID"));
    const QJsonValue names = object.value(QLatin1String("Names"));
    // ID and Names are required. The fields read below may be missing: toString() then gives an
    // empty string, which yields no compose project and no ports.
    if (!id.isString() || !names.isString())
        return std::nullopt;
    Container container;
    container.id = id.toString();
    container.name = names.toString();
    container.image = object.value(QLatin1String("Image")).toString();
    container.status = object.value(QLatin1String("Status")).toString();
    container.composeProject = composeProject(object.value(QLatin1String("Labels")).toString());
    container.ports = ports(object.value(QLatin1String("Ports")).toString());
    return container;
}

} // namespace

const QSet<QString>& engineProcessNames()
{
    static const QSet<QString> names {QStringLiteral("dockerd")};
    return names;
}

const QSet<QString>& hostProcessNames()
{
    // docker-proxy forwards published ports of the engine on Linux;
    // rootlesskit does it for a rootless engine; the others are the desktop
    // engines' host processes.
    static const QSet<QString> names {
        QStringLiteral("OrbStack Helper"),
        QStringLiteral("com.docker.backend"),
        QStringLiteral("vpnkit-bridge"),
        QStringLiteral("docker-proxy"),
        QStringLiteral("rootlesskit"),
    };
    return names;
}

std::optional<QString> executable()
{
    return ToolPaths::find(Tool::Docker);
}

std::optional<QList<Container>> list()
{
    const auto program = executable();
    if (!program)
        return std::nullopt;
    const auto run = ProcessRunner::run(
        *program, {QStringLiteral("ps"), QStringLiteral("--format"), QStringLiteral("{{json .}}")}, listTimeout);
    // A failed run gives nothing rather than an empty list, so callers can tell "docker did not
    // answer" from "no containers are running".
    if (!run || run->status != 0)
        return std::nullopt;
    return parse(QString::fromUtf8(run->output));
}

bool perform(Action action, const QString& containerID)
{
    // Besides catching bad input early, the digits-only rule means the id cannot start with a dash
    // and be taken by docker as an option.
    if (!isValidID(containerID))
        return false;
    const auto program = executable();
    if (!program)
        return false;
    const QString verb = action == Action::stop ? QStringLiteral("stop") : QStringLiteral("restart");
    const auto run = ProcessRunner::run(*program, {verb, containerID}, actionTimeout);
    return run && run->status == 0;
}

QList<Container> parse(const QString& output)
{
    QList<Container> containers;
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        // A line that is not a JSON object, or lacks an id or a name, is dropped without failing
        // the rest.
        if (auto container = containerFrom(line.toUtf8()))
            containers.append(std::move(*container));
    }
    return containers;
}

std::optional<QString> composeProject(const QString& labels)
{
    const QStringList pieces = labels.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        // Splits at the first "=", so a value may contain more of them: "a=b=c" gives "a" and
        // "b=c". An empty side is left out, so "key=" has one part and cannot match below.
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        QStringList parts;
        if (eq < 0) {
            parts.append(piece);
        } else {
            if (eq > 0)
                parts.append(piece.left(eq));
            if (eq + 1 < piece.size())
                parts.append(piece.mid(eq + 1));
        }
        // The key must match exactly; "com.docker.compose.project=shop" gives "shop", while longer
        // keys with the same beginning are passed over.
        if (parts.size() == 2 && parts.first() == QLatin1String("com.docker.compose.project"))
            return parts.last();
    }
    return std::nullopt;
}

QList<Container::PortMapping> ports(const QString& text)
{
    QList<Container::PortMapping> mappings;
    const QStringList entries = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& raw : entries) {
        QStringView entry(raw);
        while (!entry.isEmpty() && (entry.front() == u' ' || entry.front() == u'\t'))
            entry = entry.mid(1);
        while (!entry.isEmpty() && (entry.back() == u' ' || entry.back() == u'\t'))
            entry.chop(1);
        const QStringList sides = entry.toString().split(QStringLiteral("->"), Qt::SkipEmptyParts);
        if (sides.size() != 2)
            continue;
        // The last colon is the one before the port, also in an IPv6 address: "[::]:8080" gives
        // 8080.
        const qsizetype colon = sides[0].lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const auto host = parsePort(QStringView(sides[0]).mid(colon + 1));
        const QStringList right = sides[1].split(QLatin1Char('/'), Qt::SkipEmptyParts);
        const auto inside = parsePort(right.isEmpty() ? QStringView() : QStringView(right.first()));
        // A range such as "8000-8010" fails in parsePort() at the dash, which is how ranges are
        // left out.
        if (!host || !inside)
            continue;
        const Container::PortMapping mapping {*host, *inside};
        if (!mappings.contains(mapping))
            mappings.append(mapping);
    }
    return mappings;
}

bool isValidID(const QString& id)
{
    if (id.size() < 12 || id.size() > 64)
        return false;
    for (QChar c : id) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

} // namespace pomarel::DockerScanner
