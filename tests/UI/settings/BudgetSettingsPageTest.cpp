/*
 * Drives the budget settings page through its own widgets and checks the effect in three places:
 * the AppSettings object, the JSON kept in the settings file and the text on screen. The fixture
 * gives each test a fresh temporary store and a usage source filled by hand. Budget edits flow
 * from page to settings to store, while usage flows the other way: a test replaces the snapshot,
 * then emits usageChanged so that the page reads it again. Every test runs twice, once for each
 * value of the motion parameter.
 */
#include "Services/Settings/AppSettings.h"
#include "Services/Settings/UserDefaults.h"
#include "Support/TempHome.h"
#include "Support/UiKitRender.h"
#include "Support/ViewTestEnvironment.h"
#include "UI/history/HistorySource.h"
#include "UI/kit/QuietButton.h"
#include "UI/kit/SectionLabel.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/kit/PanelButton.h"
#include "UI/settings/BudgetRow.h"
#include "UI/settings/BudgetSettingsPage.h"
#include "UI/settings/SettingsGroup.h"
#include "UI/settings/SettingsMenu.h"
#include "UI/settings/SettingsToggle.h"
#include "UI/settings/SignalSwitch.h"
#include "UI/settings/UsageTodayGroup.h"
#include "UI/agents/UsageSummaryView.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QLocale>
#include <QScopeGuard>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// Usage source under the test's control. Assigning the snapshot tells nobody, so a test that wants
// an open page to follow must emit usageChanged afterwards.
class FakeUsage : public HistorySource {
public:
    UsageHistoryStore history() const override { return UsageHistoryStore(QString()); }
    std::shared_ptr<const UsageSnapshot> usage() const override { return snapshot; }
    QList<WaitTotal> waitsToday() const override { return {}; }
    // Null until a test sets it, which is how the page sees "no usage yet".
    std::shared_ptr<const UsageSnapshot> snapshot;
};

class BudgetPage : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        fixViewEnvironment(GetParam());
        // AppSettings works on the raw QSettings pointer, so the store has to be open first.
        defaults = UserDefaults::open(home.file("Pomarel.conf"));
        settings = std::make_unique<AppSettings>(defaults.get());
    }
    // Reads the stored value directly, past AppSettings, to show what was really written. The list
    // is a JSON array kept as a string; a missing or malformed value gives an empty array.
    QJsonArray stored() const
    {
        return QJsonDocument::fromJson(defaults->value("budgets").toString().toUtf8()).array();
    }
    // Declaration order matters: members are destroyed in reverse, so AppSettings goes before the
    // QSettings it points to, and both go before the temporary folder.
    TempHome home;
    std::unique_ptr<QSettings> defaults;
    std::unique_ptr<AppSettings> settings;
    FakeUsage usage;
    // Counts calls to the callback handed to the page for opening the history.
    int opened = 0;
};

TEST_P(BudgetPage, AddsATrimmedNameOnceAndStoresTheList)
{
    BudgetSettingsPage page(*settings, &usage, [this] { ++opened; });
    // With no budgets the count beside the title is empty, not "0".
    EXPECT_EQ(page.budgetsGroup()->trailing(), QString());
    EXPECT_FALSE(page.addButton()->isEnabled());
    page.nameField()->setText("   ");
    EXPECT_FALSE(page.addButton()->isEnabled());
    // Spaces and the tab are stripped from both ends, so "web-app" is what gets stored below.
    page.nameField()->setText("  web-app\t ");
    EXPECT_TRUE(page.addButton()->isEnabled());
    QTest::keyClick(page.nameField(), Qt::Key_Return);
    ASSERT_EQ(settings->budgets().size(), 1);
    // A new budget starts with a $10 limit, no token limit and auto-pause off. The extra
    // parentheses keep the macro from splitting the braces at their commas.
    EXPECT_EQ(settings->budgets()[0], (Budget {"web-app", 10.0, std::nullopt, false}));
    EXPECT_TRUE(page.nameField()->text().isEmpty());
    EXPECT_EQ(page.budgetsGroup()->trailing(), "1");
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(stored()[0].toObject().value("project").toString(), "web-app");
    EXPECT_EQ(stored()[0].toObject().value("maxCostUSD").toDouble(), 10);

    page.nameField()->setText("web-app"); // taken: refused, text kept
    EXPECT_FALSE(page.addButton()->isEnabled());
    // Called directly because the disabled button could not be clicked: add() has to refuse a
    // duplicate by itself.
    EXPECT_FALSE(page.add());
    EXPECT_EQ(page.nameField()->text(), "web-app");
    // Names are compared with case, so "Web-app" and "web-app" can both have a budget.
    page.nameField()->setText("Web-app"); // another name
    EXPECT_TRUE(page.add());
    EXPECT_EQ(settings->budgets().size(), 2);
}

TEST_P(BudgetPage, AutoPauseAsksFirstAndRemoveTakesTheRowAway)
{
    settings->setBudgets({{"web-app", 10.0, std::nullopt, false}, {"api", 5.0, 1000, false}});
    BudgetSettingsPage page(*settings, &usage, [this] { ++opened; });
    ASSERT_EQ(page.rows().size(), 2);
    page.show();
    // Switching on stores nothing yet. The click only records which project is being asked about,
    // and answerAutoPause() settles it.
    QTest::mouseClick(page.rows()[0]->autoPause(), Qt::LeftButton);
    EXPECT_EQ(page.pendingAutoPause(), "web-app");
    EXPECT_FALSE(page.rows()[0]->autoPause()->isOn()); // stays off while asked
    EXPECT_FALSE(settings->budgets()[0].autoPause);
    page.answerAutoPause(false);
    EXPECT_FALSE(settings->budgets()[0].autoPause);
    // A "no" is not remembered as an answer, so the next click asks again.
    QTest::mouseClick(page.rows()[0]->autoPause(), Qt::LeftButton);
    page.answerAutoPause(true);
    EXPECT_TRUE(settings->budgets()[0].autoPause);
    EXPECT_TRUE(page.rows()[0]->autoPause()->isOn());
    QTest::mouseClick(page.rows()[0]->autoPause(), Qt::LeftButton); // off: no question
    EXPECT_FALSE(page.pendingAutoPause());
    EXPECT_FALSE(settings->budgets()[0].autoPause);

    // Limits: an empty field removes the limit, a number in the locale sets it.
    page.rows()[1]->tokens()->setText("");
    // setText() does not emit editingFinished, the signal that commits the field, so the test
    // sends it by hand.
    Q_EMIT page.rows()[1]->tokens()->editingFinished();
    EXPECT_EQ(settings->budgets()[1].maxTokens, std::nullopt);
    page.rows()[1]->dollars()->setText("12.5");
    Q_EMIT page.rows()[1]->dollars()->editingFinished();
    EXPECT_EQ(settings->budgets()[1].maxCostUSD, 12.5);
    // Text that is no number leaves the last limit, 12.5, in place, unlike an empty field, which
    // clears it.
    page.rows()[1]->dollars()->setText("lots");
    Q_EMIT page.rows()[1]->dollars()->editingFinished();
    EXPECT_EQ(settings->budgets()[1].maxCostUSD, 12.5);

    QTest::mouseClick(page.rows()[0]->removeButton(), Qt::LeftButton);
    ASSERT_EQ(settings->budgets().size(), 1);
    // The remaining budget moves up, so "api" is now at index 0.
    EXPECT_EQ(settings->budgets()[0].project, "api");
    EXPECT_EQ(page.rows().size(), 1);
}

TEST_P(BudgetPage, AnEditNeverDropsStoredBudgetsThisVersionCannotRead)
{
    // One readable budget and two entries that are not: a project that is a number, and a bare
    // string. Both must survive the next save.
    defaults->setValue("budgets", R"([{"project":"web","autoPause":false,"maxCostUSD":3},{"project":7},"junk"])");
    // A new AppSettings loads the string just written. This destroys the previous object, so the
    // page, which holds a reference, must be built afterwards.
    settings = std::make_unique<AppSettings>(defaults.get());
    ASSERT_EQ(settings->budgets().size(), 1);
    BudgetSettingsPage page(*settings, &usage, {});
    page.nameField()->setText("api");
    ASSERT_TRUE(page.add());
    const QJsonArray kept = stored();
    // Readable budgets come first, with the new one at their end, then the unreadable entries in
    // their old order: web, api, 7, junk.
    ASSERT_EQ(kept.size(), 4);
    EXPECT_EQ(kept[1].toObject().value("project").toString(), "api");
    EXPECT_EQ(kept[2].toObject().value("project").toInt(), 7);
    EXPECT_EQ(kept[3].toString(), "junk");
}

TEST_P(BudgetPage, TodaysProjectsAreOfferedAndRowsShowTheirSpend)
{
    settings->setBudgets({{"web-app", 10.0, std::nullopt, false}, {"quiet", std::nullopt, std::nullopt, false}});
    BudgetSettingsPage page(*settings, &usage, [this] { ++opened; });
    EXPECT_TRUE(page.suggestions().isEmpty()); // no snapshot yet
    // The page is never shown in this test, so isVisibleTo() asks whether the label would appear
    // if it were; isVisible() would be false regardless.
    EXPECT_FALSE(page.rows()[0]->spendLabel()->isVisibleTo(&page));

    // The source will hold this same object as const; keeping a writable pointer lets the test
    // fill in more totals further down.
    auto snapshot = std::make_shared<UsageSnapshot>();
    // The key starts with the project. In the value the first number is tokens and the last is
    // dollars, so this is 1234 tokens for $8.
    snapshot->byKey.insert({"web-app", "claude", "opus"}, {1234, 0, 0, 0, 8});
    snapshot->byKey.insert({"big", "claude", "opus"}, {900'000, 0, 0, 0, 1});
    snapshot->byKey.insert({"small", "codex", "gpt"}, {10, 0, 0, 0, 0});
    snapshot->byKey.insert({"—", "claude", "opus"}, {5'000'000, 0, 0, 0, 1});
    snapshot->byKey.insert({"quiet", "claude", "opus"}, {10, 0, 0, 0, 0});
    usage.snapshot = snapshot;
    Q_EMIT usage.usageChanged();
    // "web-app" and "quiet" already have budgets, and "—" is left out although it has the most
    // tokens.
    EXPECT_EQ(page.suggestions(), QStringList({"big", "small"}));
    // A project chosen from the menu and added: the menu goes back to
    // "Choose…" with the emptied field, and offers the rest.
    Q_EMIT page.suggestionMenu()->chosen(QStringLiteral("small"));
    EXPECT_EQ(page.nameField()->text(), "small");
    EXPECT_EQ(page.suggestionMenu()->currentLabel(), "small");
    ASSERT_TRUE(page.add());
    EXPECT_TRUE(page.nameField()->text().isEmpty());
    EXPECT_EQ(page.suggestionMenu()->currentLabel(), "Choose…");
    EXPECT_EQ(page.suggestions(), QStringList({"big"}));
    // The menu label follows the typed text: "big" is on offer and gets selected, while "bi"
    // matches nothing and falls back to the prompt.
    page.nameField()->setText("big");
    EXPECT_EQ(page.suggestionMenu()->currentLabel(), "big");
    page.nameField()->setText("bi");
    EXPECT_EQ(page.suggestionMenu()->currentLabel(), "Choose…");
    page.nameField()->clear();
    // Keeps the first two budgets, dropping the added "small", so that rows 0 and 1 are "web-app"
    // and "quiet" again.
    settings->setBudgets(settings->budgets().mid(0, 2));
    // 1234 tokens shorten to 1K, and $8 of the $10 limit makes 80%.
    EXPECT_EQ(page.rows()[0]->spendLabel()->text(), "$8.00 · 1K");
    EXPECT_EQ(page.rows()[0]->percentLabel()->text(), "80%");
    EXPECT_FALSE(page.rows()[1]->percentLabel()->isVisibleTo(&page)); // no limits: no meter

    // "Open History…" only while history is kept; the weekly switch follows it.
    QWidget* openRow = page.openHistoryRow();
    ASSERT_TRUE(openRow);
    QTest::mouseClick(openRow->findChild<PanelButton*>(), Qt::LeftButton);
    EXPECT_EQ(opened, 1);
    QTest::mouseClick(page.historyToggle()->toggle(), Qt::LeftButton);
    EXPECT_FALSE(settings->historyEnabled());
    EXPECT_FALSE(page.openHistoryRow());
    EXPECT_FALSE(page.weeklyToggle()->isEnabled());
    // Turning history off disables the weekly switch but leaves its stored choice alone.
    EXPECT_TRUE(settings->weeklyReportEnabled());

    // Cents are shown below $100, and the amount is tested before rounding: 99.996 is under 100,
    // so it keeps two decimals and reads $100.00, while exactly 100 reads $100.
    EXPECT_EQ(BudgetRow::spendText({0, 0, 0, 0, 99.994}), "$99.99 · 0");
    EXPECT_EQ(BudgetRow::spendText({0, 0, 0, 0, 99.996}), "$100.00 · 0");
    EXPECT_EQ(BudgetRow::spendText({1234, 0, 0, 0, 100}), "$100 · 1K");
    // 12.5 percent rounds up to 13, and spending past the limit is not capped at 100.
    EXPECT_EQ(BudgetRow::percentText(0.125), "13%");
    EXPECT_EQ(BudgetRow::percentText(1.5), "150%");
    {
        const QLocale before;
        // The default locale is shared by the whole process, so it must be put back or later tests
        // would format numbers the Vietnamese way.
        const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
        QLocale::setDefault(QLocale(QLocale::Vietnamese, QLocale::Vietnam));
        // 12.345 is 1234.5 percent, rounded to 1235; Vietnamese groups thousands with a dot.
        EXPECT_EQ(BudgetRow::percentText(12.345), "1.235%");
    }

    settings->setHistoryEnabled(true);
    // Today's totals and a Codex reading, for the "Today" group at the top.
    snapshot->claudeTotal = {901'254, 0, 0, 0, 9};
    snapshot->codexTokens = 10;
    snapshot->codexLimits = CodexLimits {CodexLimits::Window {42, 300, std::nullopt},
        CodexLimits::Window {83, 10080, std::nullopt}};
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        QWidget* sheet = makeSheet(scheme);
        auto* layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* shown = new BudgetSettingsPage(*settings, &usage, {});
        shown->setMinimumSize(488, 1000);
        layout->addWidget(shown);
        saveToGallery(renderWidget(sheet, 2), QStringLiteral("settings-usage-page-") + schemeName(scheme));
        // The sheet owns its layout and the page, so this frees all three while the settings and
        // usage source still exist.
        delete sheet;
    }
}

// The page opens with today's usage summary, forecasts shown, while today's
// usage has anything to show; the group is absent otherwise.
TEST_P(BudgetPage, TodayGroupLeadsThePageWhileThereIsUsageToday)
{
    BudgetSettingsPage page(*settings, &usage, {});
    page.resize(488, 900);
    page.show();
    // The group object exists before there is usage and is merely hidden, so this pointer serves
    // for the whole test.
    UsageTodayGroup* today = page.todayGroup();
    ASSERT_NE(today, nullptr);
    // Visible groups from top to bottom. findChildren() follows the object tree, not the screen,
    // so they are sorted by their y position in page coordinates.
    const auto groups = [&] {
        QList<SettingsGroup*> shown;
        for (SettingsGroup* group : page.findChildren<SettingsGroup*>()) {
            if (group->isVisibleTo(&page))
                shown.append(group);
        }
        std::sort(shown.begin(), shown.end(), [&](SettingsGroup* a, SettingsGroup* b) {
            return a->mapTo(&page, QPoint()).y() < b->mapTo(&page, QPoint()).y();
        });
        return shown;
    };
    EXPECT_FALSE(today->isVisibleTo(&page)); // no snapshot yet

    struct Case {
        const char* name;
        UsageSnapshot snapshot;
        bool shows;
    };
    UsageSnapshot claude;
    claude.byKey.insert({"web-app", "claude", "opus"}, {120'000, 3'000, 0, 0, 4.5});
    claude.claudeTotal = {120'000, 3'000, 0, 0, 4.5};
    UsageSnapshot codex;
    codex.codexTokens = 2'000;
    UsageSnapshot limits;
    limits.codexLimits = CodexLimits {CodexLimits::Window {42, 300, std::nullopt}, std::nullopt};
    // The empty case runs first, so the next one also covers the change from hidden to shown.
    const Case cases[] = {
        {"nothing used yet", UsageSnapshot {}, false},
        {"Claude Code tokens", claude, true},
        {"Codex tokens", codex, true},
        {"a Codex limit reading alone", limits, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        usage.snapshot = std::make_shared<UsageSnapshot>(c.snapshot);
        Q_EMIT usage.usageChanged();
        // Lets pending layout work run before groups() compares positions.
        QApplication::processEvents();
        EXPECT_EQ(today->isVisibleTo(&page), c.shows);
        if (!c.shows)
            continue;
        ASSERT_NE(today->summary(), nullptr);
        // value(0) gives a null pointer for an empty list, so the check fails cleanly instead of
        // reading past the end.
        EXPECT_EQ(groups().value(0), today);
        EXPECT_EQ(today->header()->findChild<SectionLabel*>()->title()->text(), QStringLiteral("TODAY"));
        EXPECT_TRUE(today->trailing().isEmpty());
        EXPECT_EQ(today->footer(), nullptr);
    }
    // The loop ended on a snapshot with limits alone, so the one with Claude Code tokens is put
    // back before the totals are compared.
    usage.snapshot = std::make_shared<UsageSnapshot>(claude);
    Q_EMIT usage.usageChanged();
    EXPECT_EQ(today->summary()->totalsText(), UsageSummaryView(claude, true, QDateTime::currentDateTime()).totalsText());
}

// The parameter reaches fixViewEnvironment() in SetUp, and these names become the suffix of each
// test.
INSTANTIATE_TEST_SUITE_P(Motion, BudgetPage, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? "ReduceMotion" : "WithMotion"; });

} // namespace
