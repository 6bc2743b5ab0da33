/*
 * Drives the settings window through its shortcuts, rail, page navigation, phone source and
 * controller, and checks the status card on its own. A fake phone source feeds headlines in, and a
 * small page factory supplies pages whose identity and typed text can be inspected. The fixture's
 * tests run once with motion and once without, so their results may not depend on animation. The
 * gallery test at the end saves pictures of the window in both colour schemes.
 */
#include "Support/UiKitRender.h"
#include "Support/ViewTestEnvironment.h"
#include "UI/settings/PhoneHeadlineSource.h"
#include "UI/settings/RailItem.h"
#include "UI/settings/SettingsRail.h"
#include "UI/settings/SettingsStatusCard.h"
#include "UI/settings/SettingsWindow.h"
#include "UI/settings/SettingsWindowController.h"
#include "UI/kit/Pill.h"
#include "UI/kit/ThemeLabel.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

class FakePhone : public PhoneHeadlineSource {
public:
    std::optional<SettingsHeadline> headline() const override { return value; }
    void set(std::optional<SettingsHeadline> h)
    {
        // The value is stored before the signal goes out, so a listener that calls headline() from
        // its slot already gets the new one.
        value = std::move(h);
        Q_EMIT changed();
    }
    std::optional<SettingsHeadline> value;
};

// Every page holds a text field, so a page's state can be seen to start afresh.
QWidget* page(SettingsTab tab)
{
    auto* w = new QWidget;
    // The name tells a test which section a page was built for.
    w->setObjectName(SettingsTabs::title(tab));
    auto* layout = new QVBoxLayout(w);
    layout->addWidget(new QLineEdit);
    return w;
}

class SettingsWindowFixture : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { fixViewEnvironment(GetParam()); }
};

TEST_P(SettingsWindowFixture, KeysSwitchSectionsAndEachSwitchStartsThePageAfresh)
{
    // Declared before the window, so the source outlives the window that holds a pointer to it.
    FakePhone phone;
    SettingsWindow window(&page, &phone);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(window.size(), SettingsWindow::contentSize);
    EXPECT_EQ(window.rail()->items().size(), 7);
    EXPECT_EQ(window.tab(), SettingsTab::general);
    window.page()->findChild<QLineEdit*>()->setText("typed");

    // Ctrl with a digit picks the section by its one-based place, and Phone is fifth.
    QTest::keyClick(&window, Qt::Key_5, Qt::ControlModifier);
    EXPECT_EQ(window.tab(), SettingsTab::phone);
    QWidget* phonePage = window.page();
    EXPECT_EQ(phonePage->objectName(), "Phone");
    QTest::keyClick(&window, Qt::Key_5, Qt::ControlModifier); // the same section: nothing new
    // The pointer is compared because a rebuilt Phone page would have the same name.
    EXPECT_EQ(window.page(), phonePage);

    // Two steps down from Phone pass Team and reach Account.
    QTest::keyClick(window.rail(), Qt::Key_Down);
    QTest::keyClick(window.rail(), Qt::Key_Down);
    EXPECT_EQ(window.tab(), SettingsTab::account);
    QTest::keyClick(window.rail(), Qt::Key_Down); // held at the last section
    EXPECT_EQ(window.tab(), SettingsTab::account);
    // Six steps lead from Account to General; the other two must be held at the first section.
    for (int i = 0; i < 8; ++i)
        QTest::keyClick(window.rail(), Qt::Key_Up);
    EXPECT_EQ(window.tab(), SettingsTab::general);
    // The text typed at the start is gone because returning to General built a new page.
    EXPECT_TRUE(window.page()->findChild<QLineEdit*>()->text().isEmpty());
    EXPECT_TRUE(window.rail()->item(SettingsTab::general)->isOn());

    // A page switches sections through the window around it.
    EXPECT_TRUE(SettingsNavigation::select(window.page()->findChild<QLineEdit*>(), SettingsTab::usage));
    EXPECT_EQ(window.tab(), SettingsTab::usage);
    QTest::mouseClick(window.rail()->item(SettingsTab::ports), Qt::LeftButton);
    EXPECT_EQ(window.tab(), SettingsTab::ports);
}

TEST_P(SettingsWindowFixture, ThePhoneItemsDotFollowsTheLink)
{
    FakePhone phone;
    // No page factory is passed, as only the rail is examined here.
    SettingsWindow window(nullptr, &phone);
    RailItem* item = window.rail()->item(SettingsTab::phone);
    // Without a headline the Phone item still has a tone, off, and its accessible name is the bare
    // title.
    EXPECT_EQ(item->tone(), SettingsTone::off);
    EXPECT_EQ(item->accessibleName(), "Phone");
    phone.set(SettingsHeadline {SettingsTone::good, "Pixel **connected**"});
    EXPECT_EQ(item->tone(), SettingsTone::good);
    // The name joins the title and the headline, with the bold markers removed.
    EXPECT_EQ(item->accessibleName(), "Phone, Pixel connected");
    phone.set(SettingsHeadline {SettingsTone::off, "Pixel **offline**"});
    EXPECT_EQ(item->tone(), SettingsTone::off);
    for (const SettingsTab tab : {SettingsTab::general, SettingsTab::ports, SettingsTab::agents, SettingsTab::usage,
             SettingsTab::team, SettingsTab::account})
        EXPECT_FALSE(window.rail()->item(tab)->tone());
    EXPECT_EQ(window.rail()->item(SettingsTab::team)->toolTip(), "Ctrl+6");
}

TEST_P(SettingsWindowFixture, ASecondOpenBringsBackTheSameWindow)
{
    SettingsWindowController controller(&page, nullptr);
    controller.show();
    SettingsWindow* first = controller.window();
    ASSERT_TRUE(first);
    first->selectTab(SettingsTab::team);
    controller.show();
    EXPECT_EQ(controller.window(), first);
    EXPECT_EQ(first->tab(), SettingsTab::team);
    first->close();
    // The closed window is deleted through a deferred delete event, and no event loop runs here to
    // deliver it, so it is sent by hand. From then on the pointer first dangles and must not be
    // used.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(controller.window());
    controller.show();
    // A new window opens on General; the Team choice went with the old one.
    EXPECT_EQ(controller.window()->tab(), SettingsTab::general);
}

TEST_P(SettingsWindowFixture, StatusCardShowsOnlyWhatTheStatusHolds)
{
    // Parts without content are not there at all: no pill, detail, meta line or actions row.
    SettingsStatusCard bare({SettingsTone::good, "Signed in", std::nullopt, std::nullopt});
    EXPECT_FALSE(bare.pill());
    EXPECT_FALSE(bare.detail());
    EXPECT_FALSE(bare.meta());
    EXPECT_FALSE(bare.actionsRow());
    SettingsStatusCard waiting({SettingsTone::waiting, "Confirm on the phone", "2 min", "Compare the words."}, "Pixel 8",
        true, {new QWidget});
    EXPECT_EQ(waiting.pill()->text(), "2 min");
    EXPECT_EQ(SettingsStatusCard::badgeTint(SettingsTone::waiting), Palette::amberText);
    EXPECT_EQ(waiting.meta()->color(), Palette::amberInk);
    EXPECT_EQ(waiting.tone(), SettingsTone::waiting);
    // Either a fixed-pitch font or the theme's mono family will do.
    EXPECT_TRUE(waiting.title()->font().fixedPitch() || waiting.title()->font().family() == Typography::monoFamily());
    // The off tone gives no badge tint but still has a dot colour.
    EXPECT_EQ(SettingsStatusCard::badgeTint(SettingsTone::off), std::nullopt);
    EXPECT_EQ(SettingsStatusCard::dotColor(SettingsTone::off), Palette::idle);
}

// Makes no checks: its result is one image per scheme, rendered at scale 2 and named after the
// scheme.
TEST(SettingsWindowGallery, LightAndDark)
{
    fixViewEnvironment(true);
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        FakePhone phone;
        // Set directly, without the signal, since no window exists yet to listen.
        phone.value = SettingsHeadline {SettingsTone::good, "Pixel **connected**"};
        SettingsWindow window(nullptr, &phone);
        Theme::setWindowScheme(&window, scheme);
        window.show();
        window.selectTab(SettingsTab::usage);
        QApplication::processEvents();
        saveToGallery(renderWidget(&window, 2), QStringLiteral("settings-window-") + schemeName(scheme));
    }
}

// The parameter is the reduce-motion setting handed to SetUp, and the lambda turns it into a
// readable suffix for the test name.
INSTANTIATE_TEST_SUITE_P(Motion, SettingsWindowFixture, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? "ReduceMotion" : "WithMotion"; });

} // namespace
