/*
 * Works out which known editors can be started on this computer and opens folders in them. A fixed
 * table ties each editor to its desktop entries and command names. command() is the centre: it
 * looks the editor up, reads the Exec line of a desktop entry, expands it with the folder, and
 * falls back to the plain command names. installed() asks command() about the whole table and
 * keeps the answer for a minute, preferred() picks from that answer, and open() resolves the
 * command anew and starts it detached.
 */
#include "Services/Ports/EditorLauncher.h"

#include "Platform/ForeignFile.h"
#include "Platform/XdgPaths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcEditor, "pomarel.editor")

namespace pomarel::EditorLauncher {

namespace {

// Both lists are in order of preference, and command() tries the desktop entries before the
// commands. An editor with both lists empty never resolves, so it is known but never installed.
struct KnownEditor {
    Editor editor;
    // Desktop entry ids that install the editor.
    QStringList desktopIds;
    // Command names of its launcher.
    QStringList commands;
};

// The order here is the menu order and also decides which editor preferred() falls back to. The
// list lives until the program ends, so knownEditor() can return pointers into it.
const QList<KnownEditor>& table()
{
    static const QList<KnownEditor> list {
        {{QStringLiteral("com.todesktop.230313mzl4w4u92"), QStringLiteral("Cursor")},
            {QStringLiteral("cursor.desktop")}, {QStringLiteral("cursor")}},
        {{QStringLiteral("com.microsoft.VSCode"), QStringLiteral("VS Code")},
            {QStringLiteral("code.desktop"), QStringLiteral("com.visualstudio.code.desktop")},
            {QStringLiteral("code")}},
        {{QStringLiteral("dev.zed.Zed"), QStringLiteral("Zed")},
            {QStringLiteral("dev.zed.Zed.desktop"), QStringLiteral("zed.desktop")},
            {QStringLiteral("zed"), QStringLiteral("zeditor")}},
        {{QStringLiteral("com.sublimetext.4"), QStringLiteral("Sublime Text")},
            {QStringLiteral("sublime_text.desktop")}, {QStringLiteral("subl")}},
        // Xcode exists only on macOS; it is known (a stored choice stays
        // valid) but never installed here.
        {{QStringLiteral("com.apple.dt.Xcode"), QStringLiteral("Xcode")}, {}, {}},
    };
    return list;
}

struct Cached {
    QElapsedTimer at;
    QList<Editor> editors;
};

// An empty optional means nothing has been worked out yet. The value is shared without a lock, so
// installed() and clearCache() must not run on different threads at once.
std::optional<Cached>& cache()
{
    static std::optional<Cached> value;
    return value;
}

bool isExecutableFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st { };
    // stat() follows links, so a link to a program counts. The regular file test is needed because
    // folders usually pass the X_OK check too.
    return ::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(native.constData(), X_OK) == 0;
}

// Standard folders of installed programs, the user's own first. PATH is not
// searched.
QStringList programFolders()
{
    return {XdgPaths::home() + QStringLiteral("/.local/bin"), QStringLiteral("/usr/local/bin"),
        QStringLiteral("/usr/bin"), QStringLiteral("/snap/bin")};
}

std::optional<QString> findProgram(const QString& name)
{
    // An absolute path, as an Exec line may hold, is checked as it stands. A relative path with a
    // slash is refused below, since it would depend on the current folder.
    if (name.startsWith(QLatin1Char('/')))
        return isExecutableFile(name) ? std::optional<QString>(name) : std::nullopt;
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return std::nullopt;
    for (const QString& folder : programFolders()) {
        const QString path = folder + QLatin1Char('/') + name;
        if (isExecutableFile(path))
            return path;
    }
    return std::nullopt;
}

QStringList applicationFolders()
{
    // The user's own folder comes first, so an entry there takes precedence over a system one with
    // the same id.
    QStringList folders {XdgPaths::dataHome() + QStringLiteral("/applications")};
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (dir.startsWith(QLatin1Char('/')))
            folders.append(dir + QStringLiteral("/applications"));
    }
    return folders;
}

// Undoes the escapes of a desktop entry string value (\s \n \t \r \\).
QString unescapeValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (c != u'\\' || i + 1 == value.size()) {
            out.append(c);
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case u's':
            out.append(u' ');
            break;
        case u'n':
            out.append(u'\n');
            break;
        case u't':
            out.append(u'\t');
            break;
        case u'r':
            out.append(u'\r');
            break;
        case u'\\':
            out.append(u'\\');
            break;
        // Unknown escapes keep their backslash because execCommand() still needs it: \" must
        // arrive there unchanged to mean a quote inside an argument.
        default:
            out.append(u'\\');
            out.append(next);
        }
    }
    return out;
}

// The Exec value of the first visible desktop entry among `ids`.
std::optional<QString> desktopExec(const QStringList& ids)
{
    // Folders are the outer loop, so the second id in the user's folder wins over the first id in
    // a system folder.
    for (const QString& folder : applicationFolders()) {
        for (const QString& id : ids) {
            const std::optional<QByteArray> bytes = ForeignFile::readRegularFile(folder + QLatin1Char('/') + id, 256 * 1024);
            if (!bytes)
                continue;
            bool inMain = false;
            std::optional<QString> exec;
            bool hidden = false;
            const QList<QByteArray> lines = bytes->split('\n');
            for (const QByteArray& raw : lines) {
                const QString line = QString::fromUtf8(raw).trimmed();
                if (line.startsWith(QLatin1Char('['))) {
                    // Keys count only inside the main group. Groups such as "[Desktop Action
                    // new-window]" have Exec lines of their own that must not replace the main
                    // one.
                    inMain = line == QLatin1String("[Desktop Entry]");
                    continue;
                }
                if (!inMain)
                    continue;
                const qsizetype eq = line.indexOf(QLatin1Char('='));
                if (eq < 0)
                    continue;
                const QString key = line.left(eq).trimmed();
                const QString value = line.mid(eq + 1).trimmed();
                if (key == QLatin1String("Exec"))
                    exec = unescapeValue(value);
                else if (key == QLatin1String("Hidden") && value == QLatin1String("true"))
                    hidden = true;
            }
            // The first entry found for an id decides, even when it hides it.
            if (hidden)
                return std::nullopt;
            // An entry with no Exec line decides nothing, and the search goes on with the next id
            // or folder.
            if (exec)
                return exec;
        }
    }
    return std::nullopt;
}

const KnownEditor* knownEditor(const Editor& editor)
{
    for (const KnownEditor& known : table()) {
        // Editors are matched by id alone; the display name plays no part.
        if (known.editor.bundleID == editor.bundleID)
            return &known;
    }
    return nullptr;
}

} // namespace

const QList<Editor>& known()
{
    static const QList<Editor> list = [] {
        QList<Editor> editors;
        for (const KnownEditor& entry : table())
            editors.append(entry.editor);
        return editors;
    }();
    return list;
}

std::optional<QStringList> execCommand(const QString& exec, const QString& folder)
{
    // Split into arguments by the desktop entry quoting rules: blanks
    // separate, double quotes group, and inside quotes a backslash escapes
    // " ` $ and itself.
    QStringList arguments;
    QString current;
    bool inQuotes = false;
    // Tracks whether an argument has begun, which the text in current cannot show: several blanks
    // in a row add nothing, while a bare pair of quotes still counts at this stage.
    bool hasArgument = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (inQuotes) {
            if (c == u'"') {
                inQuotes = false;
            } else if (c == u'\\' && i + 1 < exec.size()) {
                current.append(exec.at(++i));
            } else {
                current.append(c);
            }
        } else if (c == u'"') {
            inQuotes = true;
            hasArgument = true;
        } else if (c == u' ' || c == u'\t') {
            if (hasArgument)
                arguments.append(current);
            current.clear();
            hasArgument = false;
        } else {
            current.append(c);
            hasArgument = true;
        }
    }
    // A quote that never closes makes the whole value malformed, and command() then moves on to
    // the command names.
    if (inQuotes)
        return std::nullopt;
    if (hasArgument)
        arguments.append(current);
    if (arguments.isEmpty())
        return std::nullopt;

    // Field codes: the first file or URL code becomes the folder; "%%" is a
    // percent sign; every other code is dropped, and an argument that was
    // only a dropped code disappears.
    bool placed = false;
    QStringList result;
    for (qsizetype index = 0; index < arguments.size(); ++index) {
        const QString& argument = arguments.at(index);
        // The program itself is copied without expanding field codes, so the result always has a
        // first element, which command() relies on.
        if (index == 0) {
            result.append(argument);
            continue;
        }
        QString expanded;
        // Tells a dropped code from real text. With folder /p, "code --new %F %i" becomes code,
        // --new, /p: "%F" is replaced and "%i" vanishes, while "--name=%c" would stay as
        // "--name=".
        bool onlyDropped = true;
        for (qsizetype i = 0; i < argument.size(); ++i) {
            const QChar c = argument.at(i);
            // A percent sign at the end of an argument has no code after it and is kept as text.
            if (c != u'%' || i + 1 == argument.size()) {
                expanded.append(c);
                onlyDropped = false;
                continue;
            }
            const QChar code = argument.at(++i);
            if (code == u'%') {
                expanded.append(u'%');
                onlyDropped = false;
            } else if (QStringView(u"fFuU").contains(code) && !placed) {
                expanded.append(folder);
                placed = true;
                onlyDropped = false;
            }
        }
        if (!onlyDropped)
            result.append(expanded);
    }
    // An Exec line without a file or URL code would open the editor with no folder, so it is added
    // as the last argument.
    if (!placed)
        result.append(folder);
    return result;
}

std::optional<QStringList> command(const QString& folder, const Editor& editor)
{
    const KnownEditor* entry = knownEditor(editor);
    if (!entry)
        return std::nullopt;
    if (const auto exec = desktopExec(entry->desktopIds)) {
        if (auto parts = execCommand(*exec, folder)) {
            if (const auto program = findProgram(parts->first())) {
                // The bare name is replaced by the full path found, so the start does not depend
                // on PATH. If the program is not found, the command names below get their turn.
                parts->first() = *program;
                return parts;
            }
        }
    }
    for (const QString& name : entry->commands) {
        if (const auto program = findProgram(name))
            return QStringList {*program, folder};
    }
    return std::nullopt;
}

QList<Editor> installed()
{
    auto& cached = cache();
    // The timer counts elapsed time, so changing the system clock does not affect the 60 s. An
    // empty answer is cached like any other.
    if (cached && cached->at.isValid() && !cached->at.hasExpired(60'000))
        return cached->editors;
    QList<Editor> editors;
    for (const KnownEditor& entry : table()) {
        // The folder is a placeholder here; what matters is whether a command comes back at all.
        if (command(QStringLiteral("/"), entry.editor))
            editors.append(entry.editor);
    }
    Cached fresh;
    fresh.at.start();
    fresh.editors = editors;
    cached = fresh;
    return editors;
}

std::optional<Editor> preferred(const std::optional<QString>& bundleID)
{
    const QList<Editor> list = installed();
    if (list.isEmpty())
        return std::nullopt;
    // A stored choice that is unknown or no longer installed falls through to the first installed
    // editor.
    if (bundleID) {
        for (const Editor& editor : list) {
            if (editor.bundleID == *bundleID)
                return editor;
        }
    }
    return list.first();
}

void open(const QString& folder, const Editor& editor)
{
    // Resolved again rather than taken from the cache, so an editor removed within the last minute
    // is noticed.
    const auto parts = command(folder, editor);
    if (!parts)
        return;
    if (!QProcess::startDetached(parts->first(), parts->mid(1)))
        qCWarning(lcEditor) << "could not start" << editor.name;
}

void clearCache()
{
    cache().reset();
}

} // namespace pomarel::EditorLauncher
