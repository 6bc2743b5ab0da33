#include "Services/Settings/AppSettings.h"
#include "Services/Settings/UserDefaults.h"
#include "Support/TempHome.h"
#include "Support/UiKitRender.h"
#include "Support/ViewTestEnvironment.h"
#include "UI/history/HistorySource.h"
#include "UI/kit/QuietButton.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/panel/PanelButton.h"
#include "UI/settings/BudgetRow.h"
#include "UI/settings/BudgetSettingsPage.h"
#include "UI/settings/SettingsGroup.h"
#include "UI/settings/SettingsToggle.h"
#include "UI/settings/SignalSwitch.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

class FakeUsage : public HistorySource {
public:
    UsageHistoryStore history() const override { return UsageHistoryStore(QString()); }
    std::shared_ptr<const UsageSnapshot> usage() const override { return snapshot; }
    QList<WaitTotal> waitsToday() const override { return {}; }
    std::shared_ptr<const UsageSnapshot> snapshot;
};

class BudgetPage : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        fixViewEnvironment(GetParam());
        defaults = UserDefaults::open(home.file("Pomarel.conf"));
        settings = std::make_unique<AppSettings>(defaults.get());
    }
    QJsonArray stored() const
    {
        return QJsonDocument::fromJson(defaults->value("budgets").toString().toUtf8()).array();
    }
    TempHome home;
    std::unique_ptr<QSettings> defaults;
    std::unique_ptr<AppSettings> settings;
    FakeUsage usage;
    int opened = 0;
};

TEST_P(BudgetPage, AddsATrimmedNameOnceAndStoresTheList)
{
    BudgetSettingsPage page(*settings, &usage, [this] { ++opened; });
    EXPECT_EQ(page.budgetsGroup()->trailing(), QString());
    EXPECT_FALSE(page.addButton()->isEnabled());
    page.nameField()->setText("   ");
    EXPECT_FALSE(page.addButton()->isEnabled());
    page.nameField()->setText("  web-app\t ");
    EXPECT_TRUE(page.addButton()->isEnabled());
    QTest::keyClick(page.nameField(), Qt::Key_Return);
    ASSERT_EQ(settings->budgets().size(), 1);
    EXPECT_EQ(settings->budgets()[0], (Budget {"web-app", 10.0, std::nullopt, false}));
    EXPECT_TRUE(page.nameField()->text().isEmpty());
    EXPECT_EQ(page.budgetsGroup()->trailing(), "1");
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(stored()[0].toObject().value("project").toString(), "web-app");
    EXPECT_EQ(stored()[0].toObject().value("maxCostUSD").toDouble(), 10);

    page.nameField()->setText("web-app"); // taken: refused, text kept
    EXPECT_FALSE(page.addButton()->isEnabled());
    EXPECT_FALSE(page.add());
    EXPECT_EQ(page.nameField()->text(), "web-app");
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
    QTest::mouseClick(page.rows()[0]->autoPause(), Qt::LeftButton);
    EXPECT_EQ(page.pendingAutoPause(), "web-app");
    EXPECT_FALSE(page.rows()[0]->autoPause()->isOn()); // stays off while asked
    EXPECT_FALSE(settings->budgets()[0].autoPause);
    page.answerAutoPause(false);
    EXPECT_FALSE(settings->budgets()[0].autoPause);
    QTest::mouseClick(page.rows()[0]->autoPause(), Qt::LeftButton);
    page.answerAutoPause(true);
    EXPECT_TRUE(settings->budgets()[0].autoPause);
    EXPECT_TRUE(page.rows()[0]->autoPause()->isOn());
    QTest::mouseClick(page.rows()[0]->autoPause(), Qt::LeftButton); // off: no question
    EXPECT_FALSE(page.pendingAutoPause());
    EXPECT_FALSE(settings->budgets()[0].autoPause);

    // Limits: an empty field removes the limit, a number in the locale sets it.
    page.rows()[1]->tokens()->setText("");
    Q_EMIT page.rows()[1]->tokens()->editingFinished();
    EXPECT_EQ(settings->budgets()[1].maxTokens, std::nullopt);
    page.rows()[1]->dollars()->setText("12.5");
    Q_EMIT page.rows()[1]->dollars()->editingFinished();
    EXPECT_EQ(settings->budgets()[1].maxCostUSD, 12.5);
    page.rows()[1]->dollars()->setText("lots");
    Q_EMIT page.rows()[1]->dollars()->editingFinished();
    EXPECT_EQ(settings->budgets()[1].maxCostUSD, 12.5);

    QTest::mouseClick(page.rows()[0]->removeButton(), Qt::LeftButton);
    ASSERT_EQ(settings->budgets().size(), 1);
    EXPECT_EQ(settings->budgets()[0].project, "api");
    EXPECT_EQ(page.rows().size(), 1);
}

TEST_P(BudgetPage, AnEditNeverDropsStoredBudgetsThisVersionCannotRead)
{
    defaults->setValue("budgets", R"([{"project":"web","autoPause":false,"maxCostUSD":3},{"project":7},"junk"])");
    settings = std::make_unique<AppSettings>(defaults.get());
    ASSERT_EQ(settings->budgets().size(), 1);
    BudgetSettingsPage page(*settings, &usage, {});
    page.nameField()->setText("api");
    ASSERT_TRUE(page.add());
    const QJsonArray kept = stored();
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
    EXPECT_FALSE(page.rows()[0]->spendLabel()->isVisibleTo(&page));

    auto snapshot = std::make_shared<UsageSnapshot>();
    snapshot->byKey.insert({"web-app", "claude", "opus"}, {1234, 0, 0, 0, 8});
    snapshot->byKey.insert({"big", "claude", "opus"}, {900'000, 0, 0, 0, 1});
    snapshot->byKey.insert({"small", "codex", "gpt"}, {10, 0, 0, 0, 0});
    snapshot->byKey.insert({"—", "claude", "opus"}, {5'000'000, 0, 0, 0, 1});
    snapshot->byKey.insert({"quiet", "claude", "opus"}, {10, 0, 0, 0, 0});
    usage.snapshot = snapshot;
    Q_EMIT usage.usageChanged();
    EXPECT_EQ(page.suggestions(), QStringList({"big", "small"}));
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
    EXPECT_TRUE(settings->weeklyReportEnabled());

    EXPECT_EQ(BudgetRow::spendText({0, 0, 0, 0, 99.994}), "$99.99 · 0");
    EXPECT_EQ(BudgetRow::spendText({0, 0, 0, 0, 99.996}), "$100.00 · 0");
    EXPECT_EQ(BudgetRow::spendText({1234, 0, 0, 0, 100}), "$100 · 1K");
    EXPECT_EQ(BudgetRow::percentText(0.125), "13%");
    EXPECT_EQ(BudgetRow::percentText(1.5), "150%");

    settings->setHistoryEnabled(true);
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        QWidget* sheet = makeSheet(scheme);
        auto* layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* shown = new BudgetSettingsPage(*settings, &usage, {});
        shown->setMinimumSize(488, 1000);
        layout->addWidget(shown);
        saveToGallery(renderWidget(sheet, 2), QStringLiteral("settings-usage-page-") + schemeName(scheme));
        delete sheet;
    }
}

INSTANTIATE_TEST_SUITE_P(Motion, BudgetPage, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? "ReduceMotion" : "WithMotion"; });

} // namespace
