#include "Services/SharedPlan/StatusLineInstaller.h"

#include "Platform/ForeignFile.h"
#include "Services/Processes/ProcessRunner.h"
#include "Shared/JSONSettingsFile.h"
#include "Shared/JSONValue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <functional>

namespace pomarel::StatusLineInstaller {

namespace {

constexpr QFileDevice::Permissions widerThanOwner = QFileDevice::ReadGroup | QFileDevice::WriteGroup
    | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

QString inFolder(const QString& claudeDir, const char* name)
{
    return reporterFolder(claudeDir) + u'/' + QLatin1String(name);
}

QString settingsPath(const QString& claudeDir)
{
    return path(claudeDir) + QStringLiteral("/settings.json");
}

// The settings as an object; nothing (unreadable) for content that is not a
// JSON object or a file that cannot be read. A missing or blank file is an
// empty object.
std::optional<JSONValue> readSettings(const QString& file)
{
    QString why;
    const std::optional<JSONSettingsFile::Snapshot> snapshot = JSONSettingsFile::read(file, &why);
    if (!snapshot)
        return std::nullopt;
    std::optional<JSONValue::Object> object = JSONSettingsFile::object(file, *snapshot, &why);
    if (!object)
        return std::nullopt;
    return JSONValue(std::move(*object));
}

// Files of the reporter's folder are small.
constexpr qint64 maxFolderFileBytes = 1024 * 1024;

std::optional<QByteArray> readAll(const QString& file)
{
    return ForeignFile::readRegularFile(file, maxFolderFileBytes);
}

Failure settingsFailure(const JSONSettingsFile::WriteError& error)
{
    return Failure {Failure::Kind::Failed, 1, error.message};
}

// The failure for settings that could not be taken as an object: text that
// is no JSON object is `Unreadable`; any other reason (too large, not a
// regular file, caught half written) is told in its own words.
Failure readFailure(JSONSettingsFile::Problem problem, const QString& why)
{
    if (problem == JSONSettingsFile::Problem::notJSON || problem == JSONSettingsFile::Problem::notObject)
        return Failure {Failure::Kind::Unreadable, 0, {}};
    return Failure {Failure::Kind::Failed, 1, why};
}

// Changes the settings with `edit` (given the object as read, it gives the
// new text, or nothing to leave the file alone), starting over when someone
// else changed the file meanwhile. `backup` is written before the first
// change when `keepBackup` says so for the object as read. `afterRead` runs
// between each read and the replacement.
std::optional<Failure> editSettings(const QString& claudeDir,
    const std::function<std::optional<QByteArray>(const JSONValue::Object&, const QByteArray& bytes)>& edit,
    const std::function<bool(const JSONValue::Object&)>& keepBackup, const std::function<void()>& afterRead = {})
{
    const QString file = settingsPath(claudeDir);
    constexpr int attempts = 3;
    for (int attempt = 1;; ++attempt) {
        QString why;
        JSONSettingsFile::Problem problem = JSONSettingsFile::Problem::cannotRead;
        const std::optional<JSONSettingsFile::Snapshot> snapshot = JSONSettingsFile::read(file, &why, &problem);
        const std::optional<JSONValue::Object> object
            = snapshot ? JSONSettingsFile::object(file, *snapshot, &why, &problem) : std::nullopt;
        if (!object)
            return readFailure(problem, why);
        const std::optional<QByteArray> contents = edit(*object, snapshot->bytes);
        if (!contents)
            return std::nullopt;
        const QString backup = keepBackup(*object) ? file + QStringLiteral(".pomarel-backup") : QString();
        if (afterRead)
            afterRead();
        const auto failed = JSONSettingsFile::replace(file, *snapshot, *contents, backup);
        if (!failed)
            return std::nullopt;
        if (failed->kind != JSONSettingsFile::WriteError::Kind::changed || attempt == attempts)
            return settingsFailure(*failed);
    }
}

std::optional<QString> commandOf(const JSONValue::Object& settings)
{
    const auto statusLine = settings.find(QStringLiteral("statusLine"));
    return statusLine == settings.end() ? std::nullopt : statusLine->second.stringMember(u"command");
}

// Wires the reporter into the status line, keeping the user's other
// status-line keys; the settings as they were stay beside them, once, and
// never as wired to us.
std::optional<Failure> wireSettings(const QString& claudeDir, const std::function<void()>& afterRead)
{
    const QString ours = expectedCommand(claudeDir);
    return editSettings(
        claudeDir,
        [&](const JSONValue::Object& settings, const QByteArray&) -> std::optional<QByteArray> {
            JSONValue::Object changed = settings;
            const auto current = settings.find(QStringLiteral("statusLine"));
            JSONValue::Object statusLine = current != settings.end() && current->second.isObject()
                ? *current->second.objectValue()
                : JSONValue::Object {};
            statusLine.insert_or_assign(QStringLiteral("type"), JSONValue("command"));
            statusLine.insert_or_assign(QStringLiteral("command"), JSONValue(ours));
            changed.insert_or_assign(QStringLiteral("statusLine"), JSONValue(std::move(statusLine)));
            return JSONSettingsFile::encoded(changed);
        },
        [&](const JSONValue::Object& settings) { return commandOf(settings) != ours; }, afterRead);
}

// Takes the reporter out of the status line: the user's own status line from
// the backup comes back, and when nothing else changed since, the file as it
// was, byte for byte.
std::optional<Failure> unwireSettings(const QString& claudeDir)
{
    const QString file = settingsPath(claudeDir);
    const QString ours = expectedCommand(claudeDir);
    const QString backupFile = file + QStringLiteral(".pomarel-backup");
    std::optional<Failure> failed = editSettings(
        claudeDir,
        [&](const JSONValue::Object& settings, const QByteArray&) -> std::optional<QByteArray> {
            if (commandOf(settings) != ours)
                return std::nullopt;
            JSONValue::Object restored = settings;
            restored.erase(QStringLiteral("statusLine"));
            QString why;
            const std::optional<JSONSettingsFile::Snapshot> backup = JSONSettingsFile::read(backupFile, &why);
            const std::optional<JSONValue::Object> before = backup && backup->exists
                ? JSONSettingsFile::object(backupFile, *backup, &why)
                : std::nullopt;
            if (before) {
                const auto previous = before->find(QStringLiteral("statusLine"));
                // A backup taken over an earlier installation of ours holds
                // nothing of the user's to bring back.
                if (previous != before->end() && commandOf(*before) != ours)
                    restored.insert_or_assign(QStringLiteral("statusLine"), previous->second);
                if (JSONValue(restored) == JSONValue(*before))
                    return backup->bytes;
            }
            return JSONSettingsFile::encoded(restored);
        },
        [](const JSONValue::Object&) { return false; });
    if (!failed)
        QFile::remove(backupFile);
    return failed;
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
    return failure(result->status, result->errors, result->timedOut);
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
    return install(token, baseURL, claudeDir, bundle, ownerID, {});
}

std::optional<Failure> install(const std::optional<QString>& token, const QString& baseURL, const QString& claudeDir,
    const QString& bundle, const QString& ownerID, const std::function<void()>& afterRead)
{
    // Checked here as well as in the script: the token goes out as one line.
    if (token && !isToken(*token))
        return Failure {Failure::Kind::BadToken, 0, {}};
    // The settings are edited here, keeping every value as written; the
    // script sees to the reporter's folder. A file that cannot be changed is
    // found out before anything is written.
    QString why;
    JSONSettingsFile::Problem problem = JSONSettingsFile::Problem::cannotRead;
    const std::optional<JSONSettingsFile::Snapshot> settings
        = JSONSettingsFile::read(settingsPath(claudeDir), &why, &problem);
    if (!settings || !JSONSettingsFile::object(settingsPath(claudeDir), *settings, &why, &problem))
        return readFailure(problem, why);
    if (!settings->notWritable.isEmpty())
        return Failure {Failure::Kind::Failed, 1, settings->notWritable};
    QStringList arguments {QStringLiteral("--yes"), token ? QStringLiteral("--token-stdin") : QStringLiteral("--keep-token")};
    arguments << QStringLiteral("--reporter") << path(bundle) + u'/' + QLatin1String(reporterName)
              << QStringLiteral("--url") << baseURL << QStringLiteral("--claude-dir") << path(claudeDir)
              << QStringLiteral("--leave-settings");
    const std::optional<QByteArray> input = token ? std::optional((*token + u'\n').toUtf8()) : std::nullopt;
    if (std::optional<Failure> failed = run(bundle, arguments, input))
        return failed;
    if (std::optional<Failure> failed = wireSettings(claudeDir, afterRead))
        return failed;
    return recordOwner(ownerID, claudeDir);
}

std::optional<Failure> uninstall(const QString& claudeDir, const QString& bundle)
{
    if (std::optional<Failure> failed = unwireSettings(claudeDir))
        return failed;
    return run(bundle,
        {QStringLiteral("--uninstall"), QStringLiteral("--claude-dir"), path(claudeDir), QStringLiteral("--leave-settings")},
        std::nullopt);
}

std::optional<Failure> failure(int status, const QByteArray& error, bool timedOut)
{
    // Ended at the time-out, by SIGTERM or, when it ignored that, SIGKILL.
    if (timedOut)
        return Failure {Failure::Kind::TimedOut, 0, {}};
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
