/*
 * Lays out a settings file in one unusual state and later checks what an installer did to it. The
 * constructor writes the case and remembers the original bytes; the test then runs its installer,
 * calling userEdits() between that installer's read and write, and ends with expectKept(). That
 * last step compares the disk with the remembered bytes, or looks for the change and the values
 * that had to survive it. A new case needs its place in the list, the name switch, the constructor
 * and the checks.
 */
#include "Support/OddSettingsFiles.h"

#include "Support/AgentFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pomarel::test {

namespace {

// Its "theme" key is not in the original text of concurrentEdit, so finding that key later proves
// the edit survived.
const QByteArray userEdit = "{\"theme\": \"dark\", \"model\": \"opus\"}\n";

// Returns nothing because the ASSERT macros need a void function. A failed one leaves this
// function alone; the caller carries on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The placeholder makes a missing or unreadable file fail a comparison with the expected bytes
// instead of passing for an empty one.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

struct stat statOf(const QString& path, bool follow = true)
{
    struct stat st { };
    const QByteArray native = QFile::encodeName(path);
    // A mode of 0 matches no file type, so the S_ISFIFO and S_ISLNK checks fail when the path is
    // gone.
    if ((follow ? ::stat(native.constData(), &st) : ::lstat(native.constData(), &st)) != 0)
        st.st_mode = 0;
    return st;
}

} // namespace

const QList<OddSettings>& allOddSettings()
{
    static const QList<OddSettings> all {OddSettings::bigNumbers, OddSettings::hugeNumber, OddSettings::invalidUtf8,
        OddSettings::readOnly, OddSettings::hardLink, OddSettings::symbolicLink, OddSettings::groupMode,
        OddSettings::fifo, OddSettings::concurrentEdit, OddSettings::nulBytes, OddSettings::twoObjects,
        OddSettings::objectNulsObject, OddSettings::overCap};
    return all;
}

const char* oddSettingsName(OddSettings kind)
{
    switch (kind) {
    case OddSettings::bigNumbers:
        return "big numbers";
    case OddSettings::hugeNumber:
        return "number beyond a double";
    case OddSettings::invalidUtf8:
        return "invalid UTF-8";
    case OddSettings::readOnly:
        return "read-only";
    case OddSettings::hardLink:
        return "hard link";
    case OddSettings::symbolicLink:
        return "symbolic link";
    case OddSettings::groupMode:
        return "mode 0640";
    case OddSettings::fifo:
        return "FIFO";
    case OddSettings::concurrentEdit:
        return "edit made meanwhile";
    case OddSettings::nulBytes:
        return "NUL bytes";
    case OddSettings::twoObjects:
        return "two objects";
    case OddSettings::objectNulsObject:
        return "object, NULs, object";
    case OddSettings::overCap:
        return "over 64 MiB";
    }
    // Reached just for a value outside the enum. With no default label, compilers can warn about
    // an enumerator that has no name here.
    return "?";
}

OddSettingsFile::OddSettingsFile(OddSettings kind, const QString& path)
    : m_kind(kind)
    , m_path(path)
    , m_real(path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    switch (kind) {
    case OddSettings::bigNumbers:
        // Doubles of this size lie 2048 apart, so 12345678901234567890 would be rounded, and 1.50
        // could come back as 1.5.
        m_original = "{\n  \"big\": 12345678901234567890,\n  \"price\": 1.50,\n  \"tiny\": 2.5E-7\n}\n";
        break;
    case OddSettings::hugeNumber:
        // The largest double is about 1.8e308.
        m_original = "{\"limit\": 1e1000}\n";
        break;
    case OddSettings::invalidUtf8:
        // In UTF-8 the byte E9 opens a three-byte sequence, but the closing quote follows it at
        // once.
        m_original = "{\"name\": \"caf\xe9\"}\n";
        break;
    case OddSettings::fifo:
        // Returns before the common write below: opening a FIFO for writing would block until a
        // reader came.
        makeFifo(path);
        return;
    case OddSettings::nulBytes:
        // Built by count, because a plain literal would be taken as ending at its first NUL.
        m_original = QByteArray(64, '\0');
        break;
    case OddSettings::twoObjects:
        m_original = "{\"model\": \"opus\"}\n{\"theme\": \"dark\"}\n";
        break;
    case OddSettings::objectNulsObject:
        m_original = "{\"model\": \"opus\"}" + QByteArray(8, '\0') + "{\"theme\": \"dark\"}\n";
        break;
    case OddSettings::overCap: {
        m_original = "{\"model\": \"opus\"}\n";
        writeFile(path, m_original);
        // Zero bytes past the cap, kept sparse: only its size is large.
        QFile file(path);
        // ReadWrite keeps the object already written, where WriteOnly alone would truncate it. The
        // size becomes 73,400,320 bytes against a cap of 67,108,864, while m_original holds just
        // the object.
        EXPECT_TRUE(file.open(QIODevice::ReadWrite) && file.resize(70 * 1024 * 1024));
        return;
    }
    case OddSettings::symbolicLink:
        m_real = QFileInfo(path).absolutePath() + QStringLiteral("/../dotfiles/settings.json");
        // For /t/a/settings.json the target is /t/a/../dotfiles/settings.json, cleaned to
        // /t/dotfiles/settings.json. The cleaned form is needed because expectKept() compares it
        // with the link's target as text.
        m_real = QDir::cleanPath(m_real);
        m_original = "{\"model\": \"opus\"}\n";
        writeFile(m_real, m_original);
        QFile::link(m_real, path);
        return;
    default:
        m_original = "{\"model\": \"opus\"}\n";
        break;
    }
    writeFile(path, m_original);
    // The mode is set after the write, since a 0444 file could not be opened for writing by an
    // ordinary user.
    if (kind == OddSettings::readOnly)
        ::chmod(QFile::encodeName(path).constData(), 0444);
    if (kind == OddSettings::groupMode)
        ::chmod(QFile::encodeName(path).constData(), 0640);
    if (kind == OddSettings::hardLink)
        ::link(QFile::encodeName(path).constData(), QFile::encodeName(path + QStringLiteral(".other")).constData());
}

void OddSettingsFile::userEdits() const
{
    if (m_kind != OddSettings::concurrentEdit || m_edited)
        return;
    // Set first and kept, so an installer that reads again and retries meets one edit and not a
    // new one each time.
    m_edited = true;
    writeFile(m_path, userEdit);
}

bool OddSettingsFile::mayRefuse() const
{
    switch (m_kind) {
    case OddSettings::symbolicLink:
    case OddSettings::groupMode:
    case OddSettings::concurrentEdit:
        return false;
    default:
        return true;
    }
}

void OddSettingsFile::expectKept(bool applied, const QByteArray& marker) const
{
    SCOPED_TRACE(oddSettingsName(m_kind));
    switch (m_kind) {
    case OddSettings::fifo:
        EXPECT_FALSE(applied);
        // Looks at the file type alone; opening the FIFO to read it would block.
        EXPECT_TRUE(S_ISFIFO(statOf(m_path, false).st_mode));
        return;
    case OddSettings::overCap: {
        // Left byte for byte: the object, then zero bytes up to the size.
        EXPECT_FALSE(applied);
        const struct stat st = statOf(m_path);
        EXPECT_EQ(st.st_size, 70 * 1024 * 1024);
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.read(m_original.size()), m_original);
        // Reading goes on from the end of the object, so this is the padding, and its count of NUL
        // bytes must equal its length.
        const QByteArray rest = file.readAll();
        EXPECT_EQ(rest.count('\0'), rest.size());
        return;
    }
    case OddSettings::readOnly:
    case OddSettings::hardLink:
    case OddSettings::invalidUtf8:
    case OddSettings::hugeNumber:
    case OddSettings::nulBytes:
    case OddSettings::twoObjects:
    case OddSettings::objectNulsObject:
        // These cases must be refused. bigNumbers is not among them: it may be refused or applied,
        // and is checked either way.
        EXPECT_FALSE(applied);
        break;
    default:
        break;
    }
    if (m_kind == OddSettings::readOnly) {
        EXPECT_EQ(statOf(m_path).st_mode & 07777, 0444u);
    }
    if (m_kind == OddSettings::hardLink) {
        // Writing a new file and renaming it over the path would give the path another inode and
        // split the two names.
        EXPECT_EQ(statOf(m_path).st_ino, statOf(m_path + QStringLiteral(".other")).st_ino);
        EXPECT_EQ(contents(m_path + QStringLiteral(".other")), contents(m_path));
    }
    if (!mayRefuse()) {
        EXPECT_TRUE(applied);
    }
    const QByteArray now = contents(m_real);
    if (!applied) {
        // A refusal after the user's edit must leave that edit in place, not the text from before
        // it.
        EXPECT_EQ(now, m_kind == OddSettings::concurrentEdit && m_edited ? userEdit : m_original);
        return;
    }
    EXPECT_TRUE(now.contains(marker)) << now.toStdString();
    switch (m_kind) {
    case OddSettings::bigNumbers:
        // Compared as text, because parsing the numbers would hide a changed spelling.
        for (const char* text : {"12345678901234567890", "1.50", "2.5E-7"})
            EXPECT_TRUE(now.contains(text)) << text << "\n" << now.toStdString();
        break;
    case OddSettings::symbolicLink:
        // Uses lstat, as following the link would report the regular file behind it.
        EXPECT_TRUE(S_ISLNK(statOf(m_path, false).st_mode));
        EXPECT_EQ(QFileInfo(m_path).symLinkTarget(), m_real);
        break;
    case OddSettings::groupMode:
        EXPECT_EQ(statOf(m_path).st_mode & 07777, 0640u);
        break;
    case OddSettings::concurrentEdit:
        EXPECT_TRUE(m_edited);
        EXPECT_TRUE(now.contains("\"theme\"")) << now.toStdString();
        break;
    default:
        break;
    }
}

} // namespace pomarel::test
