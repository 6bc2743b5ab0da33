#include "PomarelApp/RootStart.h"

#include "Support/OtherUser.h"
#include "Support/TestPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <utility>

using namespace pomarel;
namespace OtherUser = pomarel::test::OtherUser;

TEST(RootStart, AsRootPomarelDoesNotStartOnAnotherUsersFolders)
{
    // sudo -E keeps the user's HOME: the program would work in folders the
    // user can swap links into. It says so in one sentence and exits.
    if (!OtherUser::available())
        GTEST_SKIP() << "needs root and another user";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(OtherUser::letThrough(dir.path()));
    const QString user = dir.filePath(QStringLiteral("home"));
    const QString roots = dir.filePath(QStringLiteral("root"));
    ASSERT_TRUE(QDir().mkpath(user + QStringLiteral("/.config")));
    ASSERT_TRUE(QDir().mkpath(roots));
    ASSERT_TRUE(OtherUser::give(user));
    ASSERT_TRUE(OtherUser::give(user + QStringLiteral("/.config")));
    const struct {
        const char* what;
        QString config;
        QString data;
        const char* refused; // the folder named, or nullptr
    } cases[] = {
        {"the user's configuration folder", user + QStringLiteral("/.config"), roots + QStringLiteral("/data"),
            "configuration folder"},
        {"the user's data folder", roots + QStringLiteral("/config"), user + QStringLiteral("/.local/share"),
            "data folder"},
        {"root's own folders", roots + QStringLiteral("/config"), roots + QStringLiteral("/data"), nullptr},
    };
    const QByteArray configBefore = qgetenv("XDG_CONFIG_HOME");
    const QByteArray dataBefore = qgetenv("XDG_DATA_HOME");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(c.config));
        qputenv("XDG_DATA_HOME", QFile::encodeName(c.data));
        const std::optional<QString> refusal = RootStart::refusal();
        EXPECT_EQ(refusal.has_value(), c.refused != nullptr);
        if (!refusal || !c.refused)
            continue;
        EXPECT_TRUE(refusal->contains(QLatin1String(c.refused))) << refusal->toStdString();
        EXPECT_TRUE(refusal->contains(user)) << refusal->toStdString();

        // The real program, before it touches anything.
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        program.start(test::pomarelExecutable(), {});
        ASSERT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 1);
        const QByteArray said = program.readAllStandardError();
        EXPECT_EQ(said.count('\n'), 1) << said.constData();
        EXPECT_TRUE(said.contains("does not run as root")) << said.constData();
        EXPECT_FALSE(QFileInfo::exists(c.config + QStringLiteral("/Pomarel"))) << "nothing was made";
    }
    for (const auto& [name, before] : {std::pair {"XDG_CONFIG_HOME", configBefore}, std::pair {"XDG_DATA_HOME", dataBefore}}) {
        if (before.isNull())
            qunsetenv(name);
        else
            qputenv(name, before);
    }
}
