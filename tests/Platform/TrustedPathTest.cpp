/*
 * Builds a small tree of folders and symlinks with differing owners and modes, then asks
 * whyNotRootsOwn about paths through it. No answer means the path is accepted; otherwise the text
 * has to name the component that spoiled it. The test needs root and a second user to hand entries
 * to, and skips itself without them.
 */
#include "Platform/TrustedPath.h"

#include "Support/OtherUser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pomarel;
namespace OtherUser = pomarel::test::OtherUser;

TEST(TrustedPath, EveryComponentFromTheTopMustBeRootsOwnAndClosedToOthers)
{
    if (!OtherUser::available())
        GTEST_SKIP() << "needs root and another user";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString top = dir.path();
    const auto folder = [&](const QString& name, mode_t mode, bool others) {
        const QString path = top + u'/' + name;
        EXPECT_TRUE(QDir().mkpath(path));
        // A separate chmod makes the mode exact, since the umask could strip bits such as the
        // group write in 0775. Only the last component gets it: for own/inner, that is inner.
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        if (others) {
            EXPECT_TRUE(OtherUser::give(path));
        }
        return path;
    };
    folder(QStringLiteral("own/inner"), 0700, false);
    folder(QStringLiteral("theirs"), 0755, true);
    folder(QStringLiteral("shared"), 0775, false);
    // World-writable but sticky: others cannot rename or remove root's entries here, so
    // sticky/mine is expected to pass.
    folder(QStringLiteral("sticky"), 01777, false);
    folder(QStringLiteral("sticky/mine"), 0700, false);
    ASSERT_TRUE(QFile::link(top + QStringLiteral("/own"), top + QStringLiteral("/rootlink")));
    // Same target as rootlink, so only the link's owner can explain the different outcome.
    ASSERT_TRUE(QFile::link(top + QStringLiteral("/own"), top + QStringLiteral("/theirlink")));
    ASSERT_TRUE(OtherUser::give(top + QStringLiteral("/theirlink")));
    // A relative target, resolved from the link's folder; the refusal must name theirs, not the
    // link.
    ASSERT_TRUE(QFile::link(QStringLiteral("theirs"), top + QStringLiteral("/rootlinktotheirs")));

    const struct {
        const char* path;
        const char* refusedAt; // nullptr: root's own
    } cases[] = {
        {"own/inner", nullptr},
        {"own/inner/missing/deeper", nullptr},
        {"own/../own/./inner", nullptr},
        {"sticky/mine", nullptr},
        {"rootlink/inner", nullptr},
        {"theirs", "theirs"},
        {"theirs/Pomarel", "theirs"},
        {"shared/x", "shared"},
        {"theirlink/inner", "theirlink"},
        {"rootlinktotheirs/x", "theirs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::optional<QString> why = TrustedPath::whyNotRootsOwn(top + u'/' + QLatin1String(c.path));
        if (!c.refusedAt) {
            EXPECT_FALSE(why) << why->toStdString();
            continue;
        }
        ASSERT_TRUE(why);
        EXPECT_TRUE(why->contains(top + u'/' + QLatin1String(c.refusedAt))) << why->toStdString();
    }
}
