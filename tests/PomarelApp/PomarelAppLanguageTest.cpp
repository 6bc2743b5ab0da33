// The program started with a stored language shows its panel, tray tooltip,
// settings and history windows in it. The windows are saved as pictures
// under the build folder (gallery/language-*), to be looked at.
#include "PomarelApp/PomarelApp.h"

#include "PomarelApp/AppDelegate.h"
#include "PomarelApp/MenuBarExtra.h"
#include "PomarelApp/PanelPresentation.h"
#include "Services/Settings/LanguageLoader.h"
#include "Support/FullPanelFixture.h"
#include "Support/PortsTabRows.h"
#include "Support/TempHome.h"
#include "Support/UiKitRender.h"
#include "Support/ViewTestEnvironment.h"
#include "UI/history/HistoryWindowController.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/kit/ViewTransition.h"
#include "UI/panel/FloatingPanelController.h"
#include "UI/panel/PanelFooter.h"
#include "UI/panel/PanelView.h"
#include "UI/settings/SettingsWindow.h"
#include "UI/settings/SettingsWindowController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QTest>
#include <QTranslator>
#include <gtest/gtest.h>

using namespace pomarel;

namespace {

// Installed before the program's catalogue, so it is asked last: it sees
// every program text the catalogue did not translate, under the context
// the code looked it up in.
class MissedTexts : public QTranslator {
public:
    // Records the text and returns a null string, which Qt takes as no translation, so the source
    // text is shown as it would be without this translator.
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        const QByteArray name(context ? context : "");
        // Qt's own texts (QShortcut, QLineEdit, …) are not the program's.
        const bool qts = name.size() > 1 && name[0] == 'Q' && QChar::isUpper(name[1]) && !name.contains("::");
        if (!qts && source && *source)
            missed.insert(QString::fromUtf8(name) + QStringLiteral(": ") + QString::fromUtf8(source));
        return {};
    }
    // A QTranslator counts as empty while it has no catalogue loaded. This one never loads any but
    // still answers lookups, so it must not pass for empty.
    bool isEmpty() const override { return false; }

    // Mutable because translate() is const; a set, so a text looked up many times is reported
    // once.
    mutable QSet<QString> missed;
};

// Every text a window shows or reads out: labels, buttons, fields,
// tooltips, accessible names and the title.
QSet<QString> textsOf(QWidget* window)
{
    QSet<QString> texts {window->windowTitle()};
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    // findChildren() leaves out the window itself, whose tooltip and accessible name count as
    // well.
    widgets.prepend(window);
    for (QWidget* w : std::as_const(widgets)) {
        // The casts are independent and not an else chain, so a widget that matches several of
        // them gives all its texts; the set absorbs repeats.
        if (auto* label = qobject_cast<ThemeLabel*>(w))
            texts.insert(label->text());
        if (auto* label = qobject_cast<QLabel*>(w))
            texts.insert(label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            texts.insert(button->text());
        if (auto* field = qobject_cast<QLineEdit*>(w))
            texts.insert(field->placeholderText());
        texts.insert(w->toolTip());
        texts.insert(w->accessibleName());
    }
    // Widgets without a tooltip or name put in an empty string. Null and empty strings compare
    // equal, so one removal is enough.
    texts.remove(QString());
    return texts;
}

// Whether `window` shows `text` within one of its texts, in any case (some
// headings are drawn in capitals).
bool shows(QWidget* window, const QString& text)
{
    // Kept in a variable because both iterators below must come from the same set.
    const QSet<QString> texts = textsOf(window);
    return std::any_of(
        texts.cbegin(), texts.cend(), [&](const QString& t) { return t.contains(text, Qt::CaseInsensitive); });
}

// One run of the suite: the language code as it is written to the settings, and whether the views
// are set up with reduced motion.
struct Language {
    const char* stored;
    bool reduceMotion;
};

class PomarelAppLanguage : public ::testing::TestWithParam<Language> {
protected:
    void SetUp() override { test::fixViewEnvironment(GetParam().reduceMotion); }
    // Undoes what is process-wide, so later tests start in English. In the English run m_missed
    // was never installed, and removing it then does nothing.
    void TearDown() override
    {
        LanguageLoader::install(AppLanguage::english);
        QCoreApplication::removeTranslator(&m_missed);
    }

    MissedTexts m_missed;
};

TEST_P(PomarelAppLanguage, PanelSettingsAndHistoryShowTheStoredLanguage)
{
    const bool vietnamese = QByteArray(GetParam().stored) == "vi";
    // Starts the name of every picture of this run: {"vi", true} gives language-vi-still, so its
    // first picture is language-vi-still-panel-agents, and runs do not overwrite each other.
    const QString name = QStringLiteral("language-%1-%2")
                             .arg(QLatin1String(GetParam().stored),
                                 GetParam().reduceMotion ? QStringLiteral("still") : QStringLiteral("motion"));
    // Makes the program run inert in this process, without starting its services; set before
    // PomarelApp is built.
    qputenv("XCTestConfigurationFilePath", "1");
    test::TempHome home;
    // A settings file of its own inside the temporary home, handed to the loader directly, so the
    // language of whoever runs the test plays no part.
    QSettings stored(home.file(QStringLiteral("stored.conf")), QSettings::IniFormat);
    stored.setValue(QStringLiteral("appLanguage"), QString::fromLatin1(GetParam().stored));
    // Only for Vietnamese: English is the language of the source texts, so there a lookup without
    // an entry is no omission.
    if (vietnamese)
        QCoreApplication::installTranslator(&m_missed);
    // Stops here if the stored value was not taken up, as every later check would then fail for
    // that one reason. The language is in place before the app and its windows are built.
    ASSERT_EQ(LanguageLoader::installStored(&stored), vietnamese ? AppLanguage::vietnamese : AppLanguage::english);
    // English or Vietnamese, as the stored language asks.
    const auto say = [vietnamese](const char* english, const char* translated) {
        return QString::fromUtf8(vietnamese ? translated : english);
    };

    PomarelApp app;
    app.panels().install(app.menuBarExtra());
    app.menuBarExtra().show();
    app.delegate().applicationDidFinishLaunching();
    FloatingPanelController::shared().show();
    // The wait runs the event loop, so the panel may appear later than the call to show().
    ASSERT_TRUE(QTest::qWaitFor([] { return FloatingPanelController::shared().isVisible(); }, 20000));
    QWidget* panelWindow = FloatingPanelController::shared().window();
    ASSERT_TRUE(panelWindow);
    auto* panel = panelWindow->findChild<PanelView*>();
    ASSERT_TRUE(panel);

    panel->setTab(PanelTab::agents);
    // Lets work posted by the tab change, such as layout, run before the picture is taken and the
    // texts are read.
    QApplication::processEvents();
    test::saveToGallery(test::renderWidget(panelWindow, 2), name + QStringLiteral("-panel-agents"));
    EXPECT_TRUE(shows(panelWindow, say("No agents running", "Không có agent nào đang chạy")));
    panel->setTab(PanelTab::ports);
    QApplication::processEvents();
    test::saveToGallery(test::renderWidget(panelWindow, 2), name + QStringLiteral("-panel-ports"));
    EXPECT_TRUE(shows(panelWindow, say("Search ports, names, folders…", "Tìm cổng, tên, thư mục…")));
    auto* footer = panelWindow->findChild<PanelFooter*>();
    ASSERT_TRUE(footer);
    // Searched in the footer alone, so the same word elsewhere in the panel cannot satisfy the
    // check.
    EXPECT_TRUE(shows(footer, say("Settings", "Cài đặt")));
    EXPECT_TRUE(shows(footer, say("Usage history", "Lịch sử sử dụng")));

    app.delegate().showSettings();
    // The condition is asked again and again while the window comes up, so the controller and its
    // window are each tested for null before use.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return app.delegate().settingsWindow() && app.delegate().settingsWindow()->window()
            && app.delegate().settingsWindow()->window()->isVisible();
    }, 10000));
    SettingsWindow* settings = app.delegate().settingsWindow()->window();
    EXPECT_TRUE(shows(settings, say("Language & appearance", "Ngôn ngữ & giao diện")));
    EXPECT_TRUE(shows(settings, say("Open Pomarel at login", "Mở Pomarel khi đăng nhập")));
    // Each language by its own name, in both.
    EXPECT_TRUE(shows(settings, QStringLiteral("Tiếng Việt")));
    // Expected without say(), as these two names must stay the same whichever language is shown.
    EXPECT_TRUE(shows(settings, QStringLiteral("English")));
    // Besides the pictures, showing each page makes it look up its texts, which the check for
    // missed Vietnamese entries at the end relies on.
    for (SettingsTab tab : {SettingsTab::general, SettingsTab::ports, SettingsTab::agents, SettingsTab::usage,
             SettingsTab::phone, SettingsTab::team, SettingsTab::account}) {
        settings->selectTab(tab);
        // Pictured once the page has faded in.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            // A picture taken during the fade would show a half transparent page, so both the
            // page's visibility and the end of its transition are awaited.
            return settings->page() && settings->page()->isVisible()
                && !ViewTransition::of(settings->page())->isRunning();
        }, 5000));
        // The number in the picture's name is the tab's enum value, so reordering SettingsTab
        // renames the pictures.
        test::saveToGallery(test::renderWidget(settings, 2),
            name + QStringLiteral("-settings-") + QString::number(int(tab)));
    }
    // The loop ended on the account page; the text checked next is looked for with the agents page
    // selected.
    settings->selectTab(SettingsTab::agents);
    QApplication::processEvents();
    EXPECT_TRUE(shows(settings, say("Status & notifications", "Trạng thái & thông báo")));

    app.delegate().showHistory();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return app.delegate().historyWindow() && app.delegate().historyWindow()->window()
            && app.delegate().historyWindow()->window()->isVisible();
    }, 10000));
    QWidget* history = app.delegate().historyWindow()->window();
    QApplication::processEvents();
    test::saveToGallery(test::renderWidget(history, 1), name + QStringLiteral("-history"));
    // An exact comparison, unlike shows(), which would also accept the text as part of a longer
    // title or in other capitals.
    EXPECT_EQ(history->windowTitle(), say("Usage History", "Lịch sử sử dụng"));

    // What the tray icon reads out.
    EXPECT_TRUE(app.menuBarExtra().badge().accessibilityLabel().contains(say("dev port", "cổng dev")))
        << app.menuBarExtra().badge().accessibilityLabel().toStdString();

    // Comes last because it judges every lookup made since the start of the test, over the panel,
    // settings, history and tray. The list is sorted since a QSet has no fixed order; each line
    // reads as context, colon, source text.
    if (vietnamese) {
        QStringList missed(m_missed.missed.cbegin(), m_missed.missed.cend());
        missed.sort();
        EXPECT_TRUE(missed.isEmpty()) << "texts looked up without a Vietnamese entry:\n"
                                      << missed.join(QLatin1Char('\n')).toStdString();
    }
}

// The panel full of rows, in Vietnamese: the longer texts of the rows,
// headers and chips in their width budgets (looked at in the pictures).
TEST(PomarelAppLanguageRows, TheFullPanelInVietnamese)
{
    for (const bool still : {true, false}) {
        SCOPED_TRACE(still ? "reduce motion" : "motion");
        // Set before the fixture is built, so that its views are created under this motion
        // setting.
        test::fixViewEnvironment(still);
        ASSERT_TRUE(LanguageLoader::install(AppLanguage::vietnamese));
        // Declared before the fixture, so it runs after the fixture is gone: the panel is
        // destroyed while Vietnamese is still installed, and English returns at the end of each
        // pass, also when an assertion leaves the test early.
        const auto english = qScopeGuard([] { LanguageLoader::install(AppLanguage::english); });
        test::FullPanelFixture f;
        f.show();
        // The lead row waits for an approval and carries a branch and a child count, so that
        // several texts compete for its width.
        AgentRow lead = test::AgentsTabFixture::agent(4101, AgentKind::claude, AgentStatus::waiting, QStringLiteral("billing"));
        lead.edit().waitingFor = QStringLiteral("approve the edit");
        lead.edit().gitBranch = QStringLiteral("main");
        lead.childCount = 3;
        QList<AgentRow> rows {lead};
        const QList<QPair<AgentStatus, QString>> others {{AgentStatus::working, QStringLiteral("web")},
            {AgentStatus::idle, QStringLiteral("infra")}, {AgentStatus::paused, QStringLiteral("mobile")}};
        // Raised before each use, so the three other rows get the pids 4201 to 4203, apart from
        // the lead's 4101.
        qint32 pid = 4200;
        for (const auto& [status, project] : others) {
            AgentRow row = test::AgentsTabFixture::agent(++pid, AgentKind::gemini, status, project);
            row.cpuPercent = status == AgentStatus::working ? 23.4 : 0.2;
            // Gives each row a different size: pid 4201 makes 11 times 48 MiB, which is 528 MiB,
            // and the next two 576 and 624 MiB.
            row.memoryBytes = quint64(pid - 4190) * 48 * 1024 * 1024;
            row.childCount = 2;
            rows.append(row);
        }
        f.hold(rows, {300});
        f.monitor->setRows(test::portsTabRows());
        const QString name = QStringLiteral("language-vi-rows-") + (still ? QStringLiteral("still") : QStringLiteral("motion"));

        f.panel->setTab(PanelTab::agents);
        QApplication::processEvents();
        test::saveToGallery(test::renderWidget(f.panel.get(), 2), name + QStringLiteral("-agents"));
        EXPECT_TRUE(shows(f.panel.get(), QStringLiteral("Đang làm việc")));
        f.panel->setTab(PanelTab::ports);
        QApplication::processEvents();
        test::saveToGallery(test::renderWidget(f.panel.get(), 2), name + QStringLiteral("-ports"));
        EXPECT_TRUE(shows(f.panel.get(), QStringLiteral("máy chủ dev")));
    }
}

// Vietnamese runs with and without motion, English only with reduced motion, as the reference for
// the untranslated texts.
INSTANTIATE_TEST_SUITE_P(Languages, PomarelAppLanguage,
    ::testing::Values(Language {"vi", true}, Language {"vi", false}, Language {"en", true}),
    [](const ::testing::TestParamInfo<Language>& info) {
        // Makes the names vi_still, vi_motion and en_still. GoogleTest needs them unique and made
        // of letters, digits and underscores, so a stored code with a hyphen would not do here.
        return std::string(info.param.stored) + (info.param.reduceMotion ? "_still" : "_motion");
    });

} // namespace
