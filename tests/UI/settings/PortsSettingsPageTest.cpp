/*
 * Checks the ports settings page against a private settings file and fake installed editors. The
 * fixture writes desktop entries into a temporary folder, points XDG_DATA_DIRS at it, clears the
 * launcher's cache and opens a fresh store. Tests then build a page over that store, drive its
 * editor menu and idle stepper, and compare what the page shows with what is stored. The two may
 * differ, because a fallback editor can be shown without being written.
 */
#include "Services/Settings/AppSettings.h"
#include "Services/Ports/EditorLauncher.h"
#include "Services/Settings/UserDefaults.h"
#include "Support/TempHome.h"
#include "Support/UiKitRender.h"
#include "Support/ViewTestEnvironment.h"
#include "UI/kit/QuietButton.h"
#include "UI/settings/PortsSettingsPage.h"
#include "UI/settings/SettingsMenu.h"
#include "UI/settings/SettingsStepper.h"

#include <QFileInfo>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <limits>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// Ids as the settings store them. Sublime's id differs from its desktop file name,
// sublime_text.desktop, and vsCode gets no fake entry, so it plays the known editor that is not
// installed.
const QString zed = QStringLiteral("dev.zed.Zed");
const QString sublime = QStringLiteral("com.sublimetext.4");
const QString vsCode = QStringLiteral("com.microsoft.VSCode");

class PortsPage : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // The temporary data folder cannot hide a program under /usr/bin, and the tests rely on
        // knowing which editors are present.
        if (QFileInfo::exists(QStringLiteral("/usr/bin/code")) || QFileInfo::exists(QStringLiteral("/usr/bin/zed")))
            GTEST_SKIP() << "an editor is installed system-wide";
        fixViewEnvironment(GetParam());
        m_savedDirs = qgetenv("XDG_DATA_DIRS");
        // Fake desktop entries, found through a temporary XDG_DATA_DIRS.
        home.write("shared/applications/dev.zed.Zed.desktop",
            "[Desktop Entry]\nType=Application\nName=Zed\nExec=/bin/true %U\n");
        home.write("shared/applications/sublime_text.desktop",
            "[Desktop Entry]\nType=Application\nName=Sublime Text\nExec=/bin/true %F\n");
        // Desktop files are looked up in the applications folder below each data directory, so the
        // variable names the parent folder, shared.
        qputenv("XDG_DATA_DIRS", home.file("shared").toLocal8Bit());
        // Must follow the change of the variable; a list found earlier would otherwise still be
        // served.
        EditorLauncher::clearCache();
        defaults = UserDefaults::open(home.file("Pomarel.conf"));
        settings = std::make_unique<AppSettings>(defaults.get());
    }
    void TearDown() override
    {
        qputenv("XDG_DATA_DIRS", m_savedDirs);
        EditorLauncher::clearCache();
    }
    // Members are destroyed in reverse order: the settings before the store they point to, and the
    // store before the folder its file lies in.
    TempHome home;
    std::unique_ptr<QSettings> defaults;
    std::unique_ptr<AppSettings> settings;
    QByteArray m_savedDirs;
};

} // namespace

TEST_P(PortsPage, ShowsTheFirstInstalledEditorWithoutWritingIt)
{
    // Guards the call to first() below, and a second editor is needed for picking one to be a
    // visible change.
    ASSERT_GE(EditorLauncher::installed().size(), 2);
    const QString first = EditorLauncher::installed().first().bundleID;

    // Nothing stored: the first installed editor shows, nothing is written.
    {
        // The page lives in its own block, so it is gone before the stored value changes and the
        // next page starts from the new value.
        PortsSettingsPage page(*settings);
        page.show();
        EXPECT_EQ(page.editorMenu()->selection().toString(), first);
        EXPECT_FALSE(settings->editorBundleID());
        EXPECT_FALSE(defaults->contains("editorBundleID"));
        // Picking writes.
        Q_EMIT page.editorMenu()->chosen(sublime);
        // Emitting chosen stands in for a pick in the menu; the page's handler does the writing.
        EXPECT_EQ(settings->editorBundleID(), sublime);
        EXPECT_EQ(page.editorMenu()->currentLabel(), "Sublime Text");
    }
    // A stored editor of another computer that this one does not know stays.
    settings->setEditorBundleID(QStringLiteral("org.example.Editor"));
    {
        PortsSettingsPage page(*settings);
        page.show();
        EXPECT_EQ(page.editorMenu()->selection().toString(), first);
        EXPECT_EQ(settings->editorBundleID(), "org.example.Editor");
    }
    // A known editor that has been removed falls back, and that is stored.
    settings->setEditorBundleID(vsCode);
    {
        PortsSettingsPage page(*settings);
        page.show();
        EXPECT_EQ(settings->editorBundleID(), first);
    }
}

TEST_P(PortsPage, NoEditorInstalledKeepsTheStoredChoice)
{
    qputenv("XDG_DATA_DIRS", home.file("none").toLocal8Bit());
    EditorLauncher::clearCache();
    // Pointing the variable at a folder that was never written may not hide each editor, so the
    // test checks before relying on an empty list.
    if (!EditorLauncher::installed().isEmpty())
        GTEST_SKIP() << "an editor is installed here";
    settings->setEditorBundleID(vsCode);
    PortsSettingsPage page(*settings);
    page.show();
    EXPECT_TRUE(page.editorMenu()->options().isEmpty());
    EXPECT_EQ(page.editorMenu()->currentLabel(), "—");
    // The same id is replaced in the test above; with no installed editor to fall back on, it is
    // kept.
    EXPECT_EQ(settings->editorBundleID(), vsCode);
}

TEST_P(PortsPage, IdleStepperReadsWholeHoursInsideItsRange)
{
    PortsSettingsPage page(*settings);
    page.show();
    EXPECT_EQ(page.idleStepper()->text(), "2 h");
    const struct {
        double stored;
        QString text;
    } cases[] = {{2.5, "2 h"}, {1, "1 h"}, {0, "1 h"}, {500, "72 h"},
        {std::numeric_limits<double>::infinity(), "72 h"}, {std::numeric_limits<double>::quiet_NaN(), "1 h"}};
    for (const auto& c : cases) {
        // The page stays open throughout, so each change must reach the stepper through the
        // settings. Part hours are dropped and the rest is held to 1 to 72: 2.5 reads 2, 0 reads
        // 1, 500 and infinity read 72, and NaN reads 1.
        settings->setIdleHours(c.stored);
        EXPECT_EQ(page.idleStepper()->text(), c.text) << c.stored;
    }
    settings->setIdleHours(72);
    EXPECT_FALSE(page.idleStepper()->plusButton()->isEnabled());
    settings->setIdleHours(2);
    // One step down from 2 stores 1, the lower bound, which turns the minus button off.
    page.idleStepper()->decrement();
    EXPECT_EQ(settings->idleHours(), 1);
    EXPECT_FALSE(page.idleStepper()->minusButton()->isEnabled());
}

TEST_P(PortsPage, PicturesLightAndDark)
{
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        QWidget* sheet = makeSheet(scheme);
        auto* layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout hands the page to the sheet, so deleting the sheet below frees both.
        auto* shown = new PortsSettingsPage(*settings);
        shown->setMinimumSize(488, 320);
        layout->addWidget(shown);
        const QImage image = renderWidget(sheet, 2);
        EXPECT_FALSE(image.isNull());
        saveToGallery(image, QStringLiteral("settings-ports-page-") + schemeName(scheme));
        delete sheet;
    }
}

INSTANTIATE_TEST_SUITE_P(Motion, PortsPage, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? "ReducedMotion" : "Motion"; });
