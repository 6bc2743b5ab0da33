/*
 * Builds the list of skills and commands a user can call from the project's, the user's and the
 * installed plugins' folders. For each root, found() collects candidate files, skill() turns each
 * into an entry using its front matter, and the entries are sorted by name. Plugin roots come from
 * the JSON list of installed plugins. Links are resolved and compared with the folder they should
 * lie in, so a file outside it is left out. Files that cannot be read or that give an invalid name
 * are skipped without an error.
 */
#include "Services/Transcript/SkillCatalog.h"

#include "Platform/ForeignFile.h"
#include "Platform/Text.h"
#include "Shared/JSONValue.h"

#include <QFile>
#include <algorithm>
#include <numeric>
#include <sys/stat.h>

namespace pomarel {

namespace {

using Skill = RelayMessage::Skill;

// The most bytes read of the list of installed plugins.
constexpr qint64 pluginListBytes = 4 * 1024 * 1024;
// How deep a commands folder is walked.
constexpr int maxDepth = 32;

// `name` is the one derived from the file's place; a name in the front matter replaces it later.
struct Candidate {
    QString name;
    QString file;
};

struct Plugin {
    QString name;
    QString folder;
};

bool isInside(const QString& path, const QString& folder)
{
    // The added slash keeps /a/skills-old from counting as inside /a/skills. The folder itself is
    // not inside either. Both paths should be resolved first, as ".." is not interpreted.
    return path.startsWith(folder + u'/');
}

std::optional<Skill> skill(const QString& given, const QString& file, const QString& source, const QString& prefix)
{
    // Only the first fileBytes bytes are read, so front matter beyond them has no effect.
    const auto bytes = ForeignFile::readRegularPrefix(file, SkillCatalog::fileBytes);
    if (!bytes)
        return std::nullopt;
    const QMap<QString, QString> front = SkillCatalog::frontMatter(QString::fromUtf8(*bytes));
    // Only the exact text "false" hides a skill; a missing key or another value leaves it listed.
    if (front.value(QStringLiteral("user-invocable")) == u"false")
        return std::nullopt;
    QString name = front.value(QStringLiteral("name"), given);
    if (!prefix.isEmpty())
        name = Skill::pluginName(prefix, name);
    // Checked after the prefix is added, so the full name is what has to be valid.
    if (!Skill::isValidName(name))
        return std::nullopt;
    // A missing key stays absent rather than becoming an empty text.
    const auto shortText = [&](const QString& key) -> std::optional<QString> {
        if (!front.contains(key))
            return std::nullopt;
        return Text::firstGraphemes(front.value(key), SkillCatalog::textCharacters);
    };
    return Skill {name, shortText(QStringLiteral("description")), shortText(QStringLiteral("argument-hint")), source};
}

// lstat() reports on a link itself, so a link to a folder is not a directory here. This keeps
// walk() from going round in a loop of links.
bool isDirectory(const QString& path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QStringList sortedEntries(const QString& folder)
{
    QStringList names = ForeignFile::entryNames(folder);
    names.sort();
    return names;
}

// The "*.md" files below `folder`, hidden files and folders skipped; links
// to folders are not followed.
void walk(const QString& folder, int depth, QStringList& files)
{
    if (depth > maxDepth)
        return;
    for (const QString& name : sortedEntries(folder)) {
        if (name.startsWith(u'.'))
            continue;
        const QString path = folder + u'/' + name;
        if (isDirectory(path))
            walk(path, depth + 1, files);
        else if (name.endsWith(QLatin1String(".md")) && name.size() > 3)
            files.append(path);
    }
}

QList<Skill> found(const QString& root, const QString& source, const QString& prefix)
{
    QList<Candidate> candidates;
    const QString skills = root + QLatin1String("/skills");
    // Files are compared with the resolved folder, so the skills folder may itself be a link.
    if (const auto skillsFolder = ForeignFile::resolved(skills)) {
        for (const QString& name : sortedEntries(skills)) {
            const QString file = skills + u'/' + name + QLatin1String("/SKILL.md");
            // A SKILL.md reached through a link that leaves the skills folder
            // is not read, as commands are not.
            const auto real = ForeignFile::resolved(file);
            if (real && isInside(*real, *skillsFolder))
                candidates.append({name, file});
        }
    }
    if (const auto commands = ForeignFile::resolved(root + QLatin1String("/commands"))) {
        QStringList files;
        walk(*commands, 0, files);
        for (const QString& file : files) {
            const auto real = ForeignFile::resolved(file);
            if (!real)
                continue;
            // The name comes from the resolved path without its extension: git/push.md below the
            // commands folder becomes "git:push". A dot counts only after the last slash, so one
            // in a folder's name is not taken for an extension. A linked command is named after
            // its target.
            const qsizetype dot = real->lastIndexOf(u'.');
            const QString stem = dot > real->lastIndexOf(u'/') ? real->left(dot) : *real;
            if (!isInside(stem, *commands))
                continue;
            const QStringList segments = stem.mid(commands->size() + 1).split(u'/', Qt::SkipEmptyParts);
            candidates.append({segments.join(u':'), file});
        }
    }
    QList<Skill> made;
    for (const Candidate& candidate : candidates) {
        if (auto one = skill(candidate.name, candidate.file, source, prefix))
            made.append(*one);
    }
    // By name, equal names in the order found (a skill before a command).
    QList<qsizetype> order(made.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return made[a].name < made[b].name; });
    QList<Skill> sorted;
    sorted.reserve(made.size());
    for (const qsizetype at : order)
        sorted.append(made[at]);
    return sorted;
}

// Returns nothing when the list is missing, too large to accept or malformed, or when the plugins
// folder cannot be resolved.
QList<Plugin> plugins(const QString& user)
{
    const auto bytes = ForeignFile::readRegularFile(user + QLatin1String("/plugins/installed_plugins.json"), pluginListBytes);
    const auto document = bytes ? JSONValue::parse(*bytes) : std::nullopt;
    const auto listed = document ? (*document)[u"plugins"] : std::nullopt;
    const JSONValue::Object* entries = listed ? listed->objectValue() : nullptr;
    const auto folder = ForeignFile::resolved(user + QLatin1String("/plugins"));
    if (!entries || !folder)
        return {};
    QList<Plugin> made;
    for (const auto& [key, value] : *entries) {
        const JSONValue* record = &value;
        // An entry may be one record or an array of them; of an array the first record is used,
        // and an empty array skips the plugin.
        if (const JSONValue::Array* records = value.arrayValue())
            record = records->empty() ? nullptr : &records->front();
        const auto installPath = record ? record->stringMember(u"installPath") : std::nullopt;
        if (!installPath)
            continue;
        // The name ends at the first "@" after any leading ones: "tool@market" gives "tool" and
        // "@scope/tool@market" gives "scope/tool". A key without a later "@" is used whole, and
        // one of nothing but "@" is skipped.
        qsizetype start = 0;
        while (start < key.size() && key.at(start) == u'@')
            ++start;
        if (start == key.size())
            continue;
        const qsizetype at = key.indexOf(u'@', start);
        const QString name = key.mid(start, at < 0 ? -1 : at - start);
        const auto real = ForeignFile::resolved(*installPath);
        // An install path that resolves to somewhere outside the plugins folder is ignored.
        if (real && isInside(*real, *folder))
            made.append({name, *real});
    }
    return made;
}

// Takes off one matching pair of double quotes, then one of single quotes. A quote on one side
// only, or a value of a single character, stays as it is.
QString unquoted(QString value)
{
    for (const QChar quote : {u'"', u'\''}) {
        if (value.size() >= 2 && value.front() == quote && value.back() == quote)
            value = value.mid(1, value.size() - 2);
    }
    return value;
}

} // namespace

// Reads simple "key: value" lines between two "---" lines, not full YAML. Text that does not open
// with "---" gives an empty map; without a closing line, reading goes on to the end of the text.
// When a key is repeated, the last usable value wins.
QMap<QString, QString> SkillCatalog::frontMatter(const QString& text)
{
    QMap<QString, QString> pairs;
    const QStringList lines = text.split(u'\n');
    if (lines.isEmpty() || Text::trimmedBlanks(lines.first()) != u"---")
        return pairs;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        if (Text::trimmedBlanks(line) == u"---")
            break;
        // Indented lines belong to a nested or continued value, so they are not read as keys of
        // their own.
        if (line.isEmpty() || line.front().isSpace() || line.startsWith(u'#'))
            continue;
        // Only the first colon splits, so "description: Run: all" keeps "Run: all" as its value.
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QString key = Text::trimmedBlanks(line.left(colon));
        const QString value = unquoted(Text::trimmedBlanks(line.mid(colon + 1)));
        static const QStringList blockMarkers {
            QStringLiteral("|"), QStringLiteral(">"), QStringLiteral("|-"), QStringLiteral(">-")};
        // A block marker stands for text on the following lines, which are not gathered, so the
        // key is left out instead of getting "|" as its value.
        if (key.isEmpty() || value.isEmpty() || blockMarkers.contains(value))
            continue;
        pairs.insert(key, value);
    }
    return pairs;
}

// Gathers project skills first, then the user's, then the plugins', and passes them in that order
// to Skill::catalogue(). Without a working folder the project part is left out. Only plugin skills
// get a name prefix.
QList<RelayMessage::Skill> SkillCatalog::list(const std::optional<QString>& cwd, const QString& home)
{
    QList<Skill> gathered;
    if (cwd && !cwd->isEmpty())
        gathered += found(*cwd + QLatin1String("/.claude"), QStringLiteral("project"), QString());
    const QString user = home + QLatin1String("/.claude");
    gathered += found(user, QStringLiteral("user"), QString());
    for (const Plugin& plugin : plugins(user))
        gathered += found(plugin.folder, QStringLiteral("plugin"), plugin.name);
    return Skill::catalogue(gathered);
}

} // namespace pomarel
