/*
 * Finds the git repository around a folder and its current branch by reading git's files, without
 * running git. repository() climbs from the folder towards the root, headFile() locates HEAD for a
 * ".git" folder or file, and branch() interprets its text. Cache keeps the answers per folder for
 * a limited time, with the clock supplied by the caller.
 */
#include "Services/Ports/GitBranch.h"

#include "Platform/ForeignFile.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <sys/stat.h>

namespace pomarel::GitBranch {

namespace {

// Strict UTF-8: a file that does not decode cleanly is treated as unreadable.
std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works lazily: storing the result in a QString is what runs it, so this must come
    // before hasError().
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> readText(const QString& path)
{
    // A pipe, device or huge file is never read.
    const auto bytes = ForeignFile::readRegularFile(path, maxFileBytes);
    return bytes ? decodeUtf8(*bytes) : std::nullopt;
}

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

QString parentOf(const QString& folder)
{
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : folder.left(slash);
}

} // namespace

std::optional<QString> branch(const QString& headContents)
{
    const QString text = headContents.trimmed();
    // "ref: " with nothing after it is trimmed to "ref:": an empty branch.
    if (text.startsWith(QLatin1String("ref: ")) || text == QLatin1String("ref:")) {
        // "ref: refs/heads/feature/x" gives "feature/x". A ref outside refs/heads/ is kept whole,
        // and for the bare "ref:" mid(5) is empty.
        QString ref = text.mid(5);
        if (ref.startsWith(QLatin1String("refs/heads/")))
            ref.remove(0, 11);
        return ref;
    }
    // Without a ref, HEAD holds a commit id (detached HEAD). Its first seven digits stand in for
    // the branch; shorter or non-hexadecimal text gives nothing.
    if (text.size() < 7)
        return std::nullopt;
    for (QChar c : text) {
        if (!isHexDigit(c))
            return std::nullopt;
    }
    return text.left(7);
}

std::optional<QString> gitDirPath(const QString& fileContents)
{
    const QString text = fileContents.trimmed();
    if (!text.startsWith(QLatin1String("gitdir:")))
        return std::nullopt;
    QStringView rest = QStringView(text).mid(7);
    while (!rest.isEmpty() && (rest.front() == u' ' || rest.front() == u'\t'))
        rest = rest.mid(1);
    while (!rest.isEmpty() && (rest.back() == u' ' || rest.back() == u'\t'))
        rest.chop(1);
    return rest.toString();
}

std::optional<QString> headFile(const QString& dotGit, const QString& folder)
{
    struct stat st { };
    if (::stat(QFile::encodeName(dotGit).constData(), &st) != 0)
        return std::nullopt;
    // ".git" is normally a folder. In linked worktrees and submodules it is a file whose "gitdir:"
    // line points to the real one.
    if (S_ISDIR(st.st_mode))
        return dotGit + QStringLiteral("/HEAD");
    const auto contents = readText(dotGit);
    if (!contents)
        return std::nullopt;
    const auto gitDir = gitDirPath(*contents);
    if (!gitDir)
        return std::nullopt;
    if (gitDir->startsWith(QLatin1Char('/')))
        return *gitDir + QStringLiteral("/HEAD");
    // A relative path counts from the folder that holds ".git": "../.git/modules/x" in /w/app
    // gives /w/app/../.git/modules/x/HEAD.
    return folder + QLatin1Char('/') + *gitDir + QStringLiteral("/HEAD");
}

std::optional<GitRepository> repository(const QString& cwd)
{
    if (cwd == QLatin1String("/") || !cwd.startsWith(QLatin1Char('/')))
        return std::nullopt;
    // parentOf() cuts at the last slash, so trailing slashes and ".." must be gone before the
    // climb.
    QString folder = QDir::cleanPath(cwd);
    if (folder == QLatin1String("/"))
        return std::nullopt;
    for (;;) {
        // An unreadable HEAD does not end the search; the climb goes on. A readable one does, even
        // when branch() finds no name in it.
        if (const auto head = headFile(folder + QStringLiteral("/.git"), folder)) {
            if (const auto text = readText(*head))
                return GitRepository {folder, branch(*text)};
        }
        folder = parentOf(folder);
        if (folder == QLatin1String("/"))
            return std::nullopt;
    }
}

std::optional<GitRepository> Cache::lookup(const QString& cwd, quint64 nowNs)
{
    const auto it = entries.constFind(cwd);
    // Testing nowNs >= readAtNs first keeps the unsigned subtraction from wrapping when the caller
    // passes an earlier time.
    if (it != entries.cend() && nowNs >= it->readAtNs && nowNs - it->readAtNs < maxAgeNs)
        return it->repo;
    auto repo = repository(cwd);
    // "No repository" is stored too, so folders outside git are not climbed again until the entry
    // expires.
    entries.insert(cwd, Entry {repo, nowNs});
    return repo;
}

void Cache::prune(const QSet<QString>& keeping)
{
    // lookup() overwrites stale entries but removes none, so the map grows with new folders until
    // this drops those not in `keeping`.
    entries.removeIf([&](const auto& entry) { return !keeping.contains(entry.key()); });
}

} // namespace pomarel::GitBranch
