/*
 * Checks the widgets that settings pages are made of, both by asking them for state and by reading
 * the pixels they draw. The shared fixture sets the view environment before a test starts. The
 * drawing tests lay widgets out on a sheet, render it, and only then read colours or geometry,
 * since neither can be relied on before a layout pass. Colour checks resolve palette entries for
 * the light scheme, which the sheet under test is also given.
 */
#include "Support/UiKitRender.h"
#include "Support/ViewTestEnvironment.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/settings/InfoButton.h"
#include "UI/settings/SettingsHeadlineText.h"
#include "UI/settings/SettingsCard.h"
#include "UI/settings/SettingsCardRow.h"
#include "UI/settings/SettingsFooter.h"
#include "UI/settings/SettingsGroup.h"
#include "UI/settings/SettingsNavigation.h"
#include "UI/settings/SettingsPage.h"
#include "UI/settings/SettingsRow.h"
#include "UI/settings/SettingsToneStyle.h"
#include "UI/settings/SignalSwitch.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

class SettingsLayout : public ::testing::Test {
protected:
    // The argument is the reduce-motion setting; tests here start with motion reduced unless they
    // set it again themselves.
    void SetUp() override { fixViewEnvironment(true); }
};

TEST_F(SettingsLayout, TabsNumberAndMoveWithoutWrapping)
{
    EXPECT_EQ(SettingsTabs::number(SettingsTab::usage), 4);
    // Moves stop at the ends instead of wrapping: Account is last, so +1 stays there, and +10 from
    // General also ends on Account. Inside the range they are plain steps, so Ports +2 gives
    // Usage.
    EXPECT_EQ(SettingsTabs::moved(SettingsTab::account, 1), SettingsTab::account);
    EXPECT_EQ(SettingsTabs::moved(SettingsTab::general, -1), SettingsTab::general);
    EXPECT_EQ(SettingsTabs::moved(SettingsTab::general, 10), SettingsTab::account);
    EXPECT_EQ(SettingsTabs::moved(SettingsTab::ports, 2), SettingsTab::usage);
    QStringList titles;
    for (const SettingsTab tab : SettingsTabs::all())
        titles.append(SettingsTabs::title(tab));
    EXPECT_EQ(titles, QStringList({"General", "Ports", "Agents", "Usage", "Phone", "Team", "Account"}));
}

// Stands in for a settings window: it records the tab it was last asked for, and the optional
// stays empty until a request arrives.
class Window : public QWidget, public SettingsNavigation {
public:
    void selectTab(SettingsTab tab) override { selected = tab; }
    std::optional<SettingsTab> selected;
};

TEST_F(SettingsLayout, NavigationReachesOnlyTheWindowAround)
{
    QWidget outside;
    auto* inner = new QWidget(&outside);
    // The only ancestor here is a plain QWidget that does not implement SettingsNavigation, so
    // select reports false.
    EXPECT_FALSE(SettingsNavigation::select(inner, SettingsTab::team));
    Window window;
    // Two levels below the window, so select has to climb past the unnamed middle widget and not
    // just look at the direct parent.
    auto* deep = new QWidget(new QWidget(&window));
    EXPECT_TRUE(SettingsNavigation::select(deep, SettingsTab::team));
    EXPECT_EQ(window.selected, SettingsTab::team);
}

TEST_F(SettingsLayout, HeadlineColoursOnlyItsBoldWordsInTheTone)
{
    struct Case {
        SettingsHeadline headline;
        // The colours are kept as unresolved palette entries and turned into light-scheme colours
        // only when compared.
        QList<std::pair<QString, const DynamicColor*>> runs;
    };
    // A run is a stretch of text in one colour. "**Two** failed, **one** left" gives four: red,
    // muted, red, muted, with the spaces staying in the muted runs. A headline without bold words
    // is muted whatever its tone.
    const QList<Case> cases {
        {{SettingsTone::good, "All quiet"}, {{"All quiet", &Palette::muted}}},
        {{SettingsTone::problem, "**Two** failed, **one** left"},
            {{"Two", &Palette::red}, {" failed, ", &Palette::muted}, {"one", &Palette::red}, {" left", &Palette::muted}}},
        {{SettingsTone::off, "**Not paired** yet"}, {{"Not paired", &Palette::ink2}, {" yet", &Palette::muted}}},
        // Unbalanced markers do not parse: the text shows as written.
        {{SettingsTone::good, "**open"}, {{"**open", &Palette::muted}}},
    };
    QWidget sheet;
    Theme::setWindowScheme(&sheet, ColorScheme::light);
    auto* text = new SettingsHeadlineText(&sheet);
    for (const Case& c : cases) {
        text->setHeadline(c.headline);
        const auto runs = text->runs();
        // This has to stop the test, because the loop below uses the same index for both lists and
        // would run past the end of the shorter one.
        ASSERT_EQ(runs.size(), c.runs.size()) << c.headline.markdown.toStdString();
        for (int i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].first, c.runs[i].first);
            EXPECT_EQ(runs[i].second, c.runs[i].second->resolve(ColorScheme::light)) << runs[i].first.toStdString();
        }
    }
    // Two lines at most.
    text->setHeadline(SettingsHeadline {SettingsTone::good, QString("word ").repeated(200)});
    // 200 words at 200 px would need far more than two lines. Measured against a single word, a
    // cut at two lines gives a ratio near 2: if one line were 16 px high, the result must lie
    // between 24 and 40, which a third line (48) would exceed.
    const int two = text->heightForWidth(200);
    text->setHeadline(SettingsHeadline {SettingsTone::good, "word"});
    EXPECT_GT(two, text->heightForWidth(200) * 1.5);
    EXPECT_LT(two, text->heightForWidth(200) * 2.5);
    EXPECT_EQ(SettingsToneStyle::accessibilityName(SettingsTone::waiting), "Needs you");
}

TEST_F(SettingsLayout, OnlyTheWaitingToneChangesTheCard)
{
    // The optionals are spelled out because a braced list in a range-for needs elements of one
    // type; the last pair is a card with no tone at all.
    for (const auto& [tone, amber] : {std::pair {std::optional(SettingsTone::problem), false},
             std::pair {std::optional(SettingsTone::waiting), true}, std::pair {std::optional<SettingsTone>(), false}}) {
        QWidget* sheet = makeSheet(ColorScheme::light);
        auto* layout = new QVBoxLayout(sheet);
        // Without margins the card covers the whole 100 x 40 sheet, so (50, 20) is its middle and
        // (50, 0) lies on its top border.
        layout->setContentsMargins(0, 0, 0, 0);
        auto* card = new SettingsCard;
        card->setFixedHeight(40);
        layout->addWidget(card);
        card->setTone(tone);
        sheet->resize(100, 40);
        const QImage image = renderWidget(sheet);
        const QColor fill = pixelAt(image, 50, 20);
        const QColor border = pixelAt(image, 50, 0);
        EXPECT_TRUE(near(fill, (amber ? Palette::amberCard : Palette::card).resolve(ColorScheme::light)))
            << describe(fill).toStdString();
        EXPECT_FALSE(near(border, fill));
        // The test owns the sheet, and deleting it takes the layout and the card with it.
        delete sheet;
    }
}

TEST_F(SettingsLayout, GroupSeparatesItsRowsButNotTheFirst)
{
    QWidget* sheet = makeSheet(ColorScheme::light);
    auto* layout = new QVBoxLayout(sheet);
    auto* group = new SettingsGroup(std::nullopt, QStringLiteral("not shown without a label"));
    QList<SettingsCardRow*> rows;
    for (int i = 0; i < 3; ++i) {
        rows.append(new SettingsCardRow(new ThemeLabel(QStringLiteral("Row %1").arg(i))));
        group->addRow(rows.last());
    }
    layout->addWidget(group);
    sheet->resize(300, 200);
    const QImage image = renderWidget(sheet);
    EXPECT_FALSE(group->header());
    EXPECT_FALSE(group->footer());
    EXPECT_FALSE(rows[0]->showsSeparator());
    EXPECT_TRUE(rows[1]->showsSeparator());
    EXPECT_TRUE(rows[2]->showsSeparator());
    // pixelAt reads the image of the whole sheet, so the row's origin is first mapped into sheet
    // coordinates.
    const QPoint second = rows[1]->mapTo(sheet, QPoint(0, 0));
    const QColor raised = Palette::raised.resolve(ColorScheme::light);
    // The separator runs along the row's top pixel line. 40 px in is well past its inset and shows
    // the raised colour, while 6 px in is still before it.
    EXPECT_TRUE(near(pixelAt(image, second.x() + 40, second.y()), raised));
    EXPECT_FALSE(near(pixelAt(image, second.x() + 6, second.y()), raised)); // starts 12 pt in
    EXPECT_GE(rows[0]->height(), 36);
    delete sheet;
}

TEST_F(SettingsLayout, RowReadingDecidesWhoCarriesTheTitle)
{
    auto* control = new QWidget;
    SettingsRow controlRow(QStringLiteral("Launch at login"), std::nullopt, SettingsRowReading::control, control);
    // With the control reading the title becomes the control's accessible name; with the value
    // reading, below, the row itself carries it.
    EXPECT_EQ(control->accessibleName(), "Launch at login");
    SettingsRow valueRow(QStringLiteral("Today"), std::nullopt, SettingsRowReading::value, new ThemeLabel("$3.20"));
    EXPECT_EQ(valueRow.accessibleName(), "Today");
    SettingsPage page(SettingsTab::usage);
    EXPECT_EQ(page.title()->text(), "Usage");
    // The page is never shown, so isVisible would be false either way; isVisibleTo tells whether
    // the headline would appear along with its page.
    EXPECT_FALSE(page.headline()->isVisibleTo(&page));
    page.setHeadline(SettingsHeadline {SettingsTone::good, "**2** budgets"});
    EXPECT_TRUE(page.headline()->isVisibleTo(&page));
}

// Tab goes from control to control: the page's scrolling area is no stop of
// its own, where the focus would show nowhere.
TEST_F(SettingsLayout, TabGoesFromControlToControlThroughThePage)
{
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* before = new QLineEdit;
    auto* page = new SettingsPage(SettingsTab::general);
    auto* toggle = new SignalSwitch(QStringLiteral("Open Pomarel at login"));
    page->addContent(toggle);
    layout->addWidget(before);
    layout->addWidget(page);
    window.show();
    window.activateWindow();
    // Keyboard focus follows the active window, so without this wait focusWidget could be null and
    // the checks below would mean nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    before->setFocus(Qt::TabFocusReason);
    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), toggle);
    // The chain has just two stops, so Tab on the switch wraps round to the line edit. An extra
    // stop, such as the scrolling area, would turn up in one of the two focus checks.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), before);
}

TEST_F(SettingsLayout, AWrappingFooterFillsItsRowUpToTheInfoButton)
{
    const QString shortText = QStringLiteral("Budgets restart at midnight.");
    const QString longText = QStringLiteral("Everything is end-to-end encrypted between this computer and your phone; "
                                            "the relay only passes sealed messages along.");
    // The geometry must come out the same with and without motion. The last pass leaves motion
    // reduced, as SetUp had it.
    for (const bool reduceMotion : {false, true}) {
        fixViewEnvironment(reduceMotion);
        for (const auto& [text, wraps] : {std::pair {shortText, false}, std::pair {longText, true}}) {
            QWidget* sheet = makeSheet(ColorScheme::light);
            auto* layout = new QVBoxLayout(sheet);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* footer = new SettingsFooter(text, QStringLiteral("More about it."), QStringLiteral("Topic"));
            layout->addWidget(footer);
            // The stretch takes the spare height; otherwise the footer could be pulled towards 300
            // px and the one-line check would fail.
            layout->addStretch(1);
            sheet->resize(480, 300);
            // The image is dropped: what counts is that the layout is settled before the
            // geometries are read.
            renderWidget(sheet);
            const QRect label = footer->text()->geometry();
            const QRect info = footer->info()->geometry();
            const int spacing = footer->layout()->spacing();
            const int line = QFontMetrics(footer->text()->font()).height();
            // The button sits right after the text's column, in both cases.
            EXPECT_EQ(info.left(), label.right() + 1 + spacing) << text.toStdString();
            // Every line of the text is shown.
            EXPECT_GE(label.height(), footer->text()->heightForWidth(label.width())) << text.toStdString();
            if (wraps) {
                // Wrapped text takes all the width the button leaves: in a 480 px footer with a
                // spacing of 6 and a 16 px button, that is 458.
                EXPECT_EQ(label.width(), footer->width() - spacing - info.width());
                EXPECT_GE(label.height(), 2 * line);
            } else {
                EXPECT_LT(label.height(), 2 * line);
                // A short text keeps its column narrow, so the button ends in the left half,
                // before 240 of 480 px, and is not pushed to the right edge.
                EXPECT_LT(info.right(), footer->width() / 2);
            }
            delete sheet;
        }
    }
}

} // namespace
