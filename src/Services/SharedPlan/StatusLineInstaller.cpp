#include "Services/SharedPlan/StatusLineInstaller.h"

#include "Services/Processes/ProcessRunner.h"
#include "Shared/JSONValue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace pomarel::StatusLineInstaller {

namespace {

constexpr QFileDevice::Permissions widerThanOwner = QFileDevice::ReadGroup | QFileDevice::WriteGroup
    | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

QString inFolder(const QString& claudeDir, const char* name)
{
    return reporterFolder(claudeDir) + u'/' + QLatin1String(name);
}

// The settings as an object; nothing (unreadable) for content that is not a
// JSON object. A missing, unreadable or blank file is an empty object.
std::optional<JSONValue> readSettings(const QString& file)
{
    QFile settings(file);
    if (!settings.open(QIODevice::ReadOnly))
        return JSONValue(JSONValue::Object {});
    const QByteArray bytes = settings.readAll();
    if (QString::fromUtf8(bytes).trimmed().isEmpty())
        return JSONValue(JSONValue::Object {});
    std::optional<JSONValue> json = JSONValue::parse(bytes);
    if (!json || !json->isObject())
        return std::nullopt;
    return json;
}

std::optional<QByteArray> readAll(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    return in.readAll();
}

std::optional<Failure> run(const QString& bundle, const QStringList& arguments, const std::optional<QByteArray>& input)
{
    const QString script = path(bundle) + u'/' + QLatin1String(installerName);
    if (!QFileInfo::exists(script))
        return Failure {Failure::Kind::CannotRun, 0, {}};
    const std::optional<ProcessRunner::Result> result =
        ProcessRunner::run(QStringLiteral("/bin/sh"), QStringList {script} + arguments, input, timeout);
    if (!result)
        return Failure {Failure::Kind::CannotRun, 0, {}};
    return failure(result->status, result->errors);
}

std::optional<Failure> recordOwner(const QString& ownerID, const QString& claudeDir)
{
    const QString file = inFolder(claudeDir, ownerAccountName);
    QSaveFile out(file);
    const auto failed = [&](const QString& why) { return Failure {Failure::Kind::Failed, 0, why}; };
    if (!out.open(QIODevice::WriteOnly))
        return failed(out.errorString());
    out.write((ownerID + u'\n').toUtf8());
    if (!out.commit())
        return failed(out.errorString());
    if (!QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return failed(QStringLiteral("cannot restrict %1").arg(file));
    return std::nullopt;
}

} // namespace

bool isToken(const QString& token)
{
    static const QRegularExpression allowed(QStringLiteral("\\A[A-Za-z0-9_-]+\\z"));
    return allowed.match(token).hasMatch();
}

QString path(const QString& file)
{
    QString out = file;
    while (out.size() > 1 && out.endsWith(u'/'))
        out.chop(1);
    return out;
}

QString reporterFolder(const QString& claudeDir)
{
    return path(claudeDir) + u'/' + QLatin1String(folderName);
}

QString expectedCommand(const QString& claudeDir)
{
    QString quoted = inFolder(claudeDir, reporterName);
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return QStringLiteral("/bin/sh '") + quoted + u'\'';
}

State state(const QString& claudeDir, const QString& bundle, const std::optional<QString>& ownerID)
{
    const std::optional<JSONValue> settings = readSettings(path(claudeDir) + QStringLiteral("/settings.json"));
    if (!settings)
        return State::Unreadable;
    const std::optional<JSONValue> statusLine = (*settings)[u"statusLine"];
    const std::optional<QString> command = statusLine ? statusLine->stringMember(u"command") : std::nullopt;
    const bool wired = command == expectedCommand(claudeDir);
    const bool configured = QFileInfo::exists(inFolder(claudeDir, "curl.cfg"));
    if (!wired && !configured)
        return State::NotInstalled;
    if (ownerID) {
        const std::optional<QString> owner = ownerAccount(claudeDir);
        if (owner && *owner != *ownerID)
            return State::OtherAccount;
    }
    if (QFileInfo::exists(inFolder(claudeDir, "revoked")))
        return State::Outdated;
    // A token file others can read is not in working order either.
    for (const char* name : {"curl.cfg", "account"}) {
        const QFileInfo file(inFolder(claudeDir, name));
        if (file.exists() && (file.permissions() & widerThanOwner))
            return State::Outdated;
    }
    if (wired && configured) {
        const std::optional<QByteArray> installed = readAll(inFolder(claudeDir, reporterName));
        const std::optional<QByteArray> shipped = readAll(path(bundle) + u'/' + QLatin1String(reporterName));
        if (installed && shipped && *installed == *shipped)
            return State::Installed;
    }
    return State::Outdated;
}

bool hasWorkingToken(const QString& claudeDir)
{
    return QFileInfo::exists(inFolder(claudeDir, "curl.cfg")) && !QFileInfo::exists(inFolder(claudeDir, "revoked"));
}

std::optional<QString> ownerAccount(const QString& claudeDir)
{
    const std::optional<QByteArray> bytes = readAll(inFolder(claudeDir, ownerAccountName));
    if (!bytes)
        return std::nullopt;
    QString text = QString::fromUtf8(*bytes);
    if (text.contains(QChar::ReplacementCharacter))
        return std::nullopt;
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<Failure> install(const std::optional<QString>& token, const QString& baseURL, const QString& claudeDir,
    const QString& bundle, const QString& ownerID)
{
    // Checked here as well as in the script: the token goes out as one line.
    if (token && !isToken(*token))
        return Failure {Failure::Kind::BadToken, 0, {}};
    QStringList arguments {QStringLiteral("--yes"), token ? QStringLiteral("--token-stdin") : QStringLiteral("--keep-token")};
    arguments << QStringLiteral("--reporter") << path(bundle) + u'/' + QLatin1String(reporterName)
              << QStringLiteral("--url") << baseURL << QStringLiteral("--claude-dir") << path(claudeDir);
    const std::optional<QByteArray> input = token ? std::optional((*token + u'\n').toUtf8()) : std::nullopt;
    if (std::optional<Failure> failed = run(bundle, arguments, input))
        return failed;
    return recordOwner(ownerID, claudeDir);
}

std::optional<Failure> uninstall(const QString& claudeDir, const QString& bundle)
{
    return run(bundle, {QStringLiteral("--uninstall"), QStringLiteral("--claude-dir"), path(claudeDir)}, std::nullopt);
}

std::optional<Failure> failure(int status, const QByteArray& error)
{
    switch (status) {
    case 0:
        return std::nullopt;
    case 3:
        return Failure {Failure::Kind::Unreadable, 0, {}};
    case 5:
        return Failure {Failure::Kind::BadToken, 0, {}};
    case 6:
        return Failure {Failure::Kind::NotSignedInToClaude, 0, {}};
    case 8:
        return Failure {Failure::Kind::NoJSONTool, 0, {}};
    case 15:
    case 143:
        return Failure {Failure::Kind::TimedOut, 0, {}};
    default:
        return Failure {Failure::Kind::Failed, status, message(error)};
    }
}

std::optional<QString> message(const QByteArray& error)
{
    static const QLatin1String prefix("pomarel: ");
    const QStringList lines = QString::fromUtf8(error).split(QRegularExpression(QStringLiteral("[\\n\\r\\x0b\\x0c\\x{85}\\x{2028}\\x{2029}]")), Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (line->startsWith(prefix)) {
            const QString rest = line->mid(prefix.size());
            return rest.isEmpty() ? std::nullopt : std::optional(rest);
        }
    }
    return std::nullopt;
}

} // namespace pomarel::StatusLineInstaller
