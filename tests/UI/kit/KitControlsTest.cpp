#include "UI/kit/ColumnHeaders.h"
#include "UI/kit/DisplayText.h"
#include "UI/kit/KeyCap.h"
#include "UI/kit/LabelButton.h"
#include "UI/kit/KeyHint.h"
#include "UI/kit/MeterBar.h"
#include "UI/kit/QuietButton.h"
#include "UI/kit/PanelButton.h"
#include "UI/tabkit/PanelEmptyState.h"
#include "UI/kit/SectionLabel.h"
#include "UI/kit/SegmentButton.h"
#include "UI/kit/SignalCheckbox.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/kit/StatusDot.h"
#include "UI/kit/SymbolButton.h"
#include "UI/kit/TooltipTheme.h"
#include "Support/PaintCounter.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QPaintEvent>
#include <algorithm>
#include <QApplication>
#include <QFontMetricsF>
#include <cmath>
#include <QLocale>
#include <QPainter>
#include <QScopeGuard>
#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;

namespace {
void showOffscreen(QWidget* w)
{
    w->setAttribute(Qt::WA_DontShowOnScreen);
    w->show();
    QApplication::processEvents();
}
} // namespace

TEST(KitControls, CheckboxFlipsOnAClickAnywhereOnItsRow)
{
    Theme::instance().setReduceMotion(true);
    SignalCheckbox box(QStringLiteral("vite"));
    box.resize(300, box.sizeHint().height());
    showOffscreen(&box);
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(280, 8)); // the empty space after the label
    EXPECT_TRUE(box.isChecked());
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(30, 8)); // on the label
    EXPECT_FALSE(box.isChecked());
    box.setEnabled(false);
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(7, 9));
    EXPECT_FALSE(box.isChecked());
}

// A reader hears a button once: an icon button named by its help, which its
// tooltip shows, has no description; one named apart from its help keeps the
// help as its description; a button with a text is named by it; a checkable
// one reads as a check box that toggles.
TEST(KitControls, AButtonsTooltipIsNoDescriptionWhenItOnlyRepeatsItsName)
{
    TooltipTheme::install();
    QWidget window;
    const auto face = [](QWidget* w) { return QAccessible::queryAccessibleInterface(w); };

    auto* icon = new SymbolButton(QStringLiteral("xmark.circle.fill"), Palette::muted, Typography::glyph(), &window);
    icon->setHelp(QStringLiteral("Clear the search"));
    auto* label = new LabelButton(new QLabel(QStringLiteral("12 min")), &window);
    label->setHelp(QStringLiteral("Waited for you today"));
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(icon), static_cast<QAbstractButton*>(label)}) {
        SCOPED_TRACE(button->accessibleName().toStdString());
        EXPECT_FALSE(button->toolTip().isEmpty());
        EXPECT_EQ(face(button)->role(), QAccessible::Button);
        EXPECT_EQ(face(button)->text(QAccessible::Name), button->accessibleName());
        EXPECT_EQ(face(button)->text(QAccessible::Description), QString());
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        ASSERT_TRUE(face(button)->actionInterface());
        EXPECT_EQ(face(button)->actionInterface()->actionNames(), QStringList {QAccessibleActionInterface::pressAction()});
        face(button)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(clicked.size(), 1);
    }

    auto* pause = new PanelButton(QStringLiteral("Pause"), {PanelButtonStyle::Kind::compact, {}, {}}, &window);
    pause->setHelp(QStringLiteral("Pause the child processes"));
    pause->setAccessibleName(QStringLiteral("Pause"));
    EXPECT_EQ(face(pause)->text(QAccessible::Name), QStringLiteral("Pause"));
    EXPECT_EQ(face(pause)->text(QAccessible::Description), QStringLiteral("Pause the child processes"));

    auto* plain = new PanelButton(QStringLiteral("Export CSV…"), {}, &window);
    EXPECT_EQ(face(plain)->text(QAccessible::Name), QStringLiteral("Export CSV…"));
    EXPECT_EQ(face(plain)->text(QAccessible::Description), QString());

    auto* toggle = new PanelButton(QStringLiteral("Waiting"), {}, &window);
    toggle->setCheckable(true);
    EXPECT_EQ(face(toggle)->role(), QAccessible::CheckBox);
    EXPECT_TRUE(face(toggle)->state().checkable);
    EXPECT_FALSE(face(toggle)->state().checked);
    face(toggle)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(face(toggle)->state().checked);
}

TEST(KitControls, CompactButtonIsASmallPillInA22PointHitArea)
{
    int clicks = 0;
    PanelButton button(QStringLiteral("Copy"), {PanelButtonStyle::Kind::compact, {}, {}});
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    button.resize(button.sizeHint());
    showOffscreen(&button);
    EXPECT_EQ(button.height(), 22);
    const QRectF pill = button.shapeRect();
    EXPECT_LT(pill.height(), 22);
    // Just above the pill, still inside the 22 pt frame.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(int(pill.center().x()), int(pill.top()) - 1));
    EXPECT_EQ(clicks, 1);
}

TEST(KitControls, ButtonStylesKeepInsetsAndFontWhateverTheColours)
{
    const PanelButtonStyle secondary {PanelButtonStyle::Kind::secondary, {}, Palette::green};
    EXPECT_EQ(secondary.horizontalInset(), 10);
    EXPECT_EQ(secondary.verticalInset(), 5);
    EXPECT_EQ(secondary.font().weight(), QFont::DemiBold);
    EXPECT_EQ(secondary.background(), Palette::green);
    EXPECT_EQ(secondary.textColor(), Palette::ink);
    const PanelButtonStyle destructive {PanelButtonStyle::Kind::destructive, Palette::amber, {}};
    EXPECT_EQ(destructive.textColor(), Palette::amber);
    EXPECT_EQ(destructive.background(), Palette::destructive);
    const PanelButtonStyle compact {PanelButtonStyle::Kind::compact, {}, {}};
    EXPECT_EQ(compact.font().weight(), QFont::Normal);
    EXPECT_EQ(compact.horizontalInset(), 7);
    EXPECT_EQ(compact.verticalInset(), 2);
    EXPECT_EQ(PanelButtonStyle({PanelButtonStyle::Kind::primary, {}, {}}).textColor(), Palette::onAmber);
}

TEST(KitControls, SegmentOnlyReportsPressesAndHoverDarkensItsText)
{
    Theme::instance().setReduceMotion(true);
    SegmentButton segment(QStringLiteral("Agents"));
    int presses = 0;
    QObject::connect(&segment, &QAbstractButton::clicked, [&] { ++presses; });
    segment.click();
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(segment.isOn()); // the caller decides
    EXPECT_EQ(segment.foreground(), Palette::muted.resolve(&segment));
    segment.setHovering(true);
    EXPECT_EQ(segment.foreground(), Palette::ink.resolve(&segment));
    segment.setHovering(false);
    segment.setOn(true);
    EXPECT_EQ(segment.foreground(), Palette::ink.resolve(&segment));
}

// A footer icon lit under the pointer opens a window and its panel closes:
// the panel comes back with the icon unlit.
TEST(KitControls, AButtonHiddenUnderThePointerComesBackUnlit)
{
    QWidget panel;
    QuietButton* button = QuietButton::iconButton(QStringLiteral("gearshape"), QStringLiteral("Settings"), &panel);
    panel.resize(100, 40);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), button->mapToGlobal(QPointF(4, 4)));
    QApplication::sendEvent(button, &enter);
    ASSERT_TRUE(button->isHovering());
    panel.hide();
    panel.show();
    EXPECT_FALSE(button->isHovering());
    const QImage lit = button->grab().toImage();
    QuietButton* rest = QuietButton::iconButton(QStringLiteral("gearshape"), QStringLiteral("Settings"), &panel);
    rest->resize(button->size());
    EXPECT_EQ(lit, rest->grab().toImage());
}

TEST(KitControls, MeterBarClampsItsFraction)
{
    const struct {
        double fraction;
        qreal fill;
    } cases[] = {{-0.2, 0}, {0, 0}, {0.5, 27}, {1.0, 54}, {1.7, 54}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(MeterBar(c.fraction, Palette::green, 54).fillWidth(), c.fill) << c.fraction;
    EXPECT_EQ(MeterBar(0.5, Palette::green, 54).height(), 4);
}

TEST(KitControls, ColumnHeadersShowWholePercentsAndSpeakTheTotals)
{
    ColumnHeaders none;
    EXPECT_TRUE(none.cpuLabel()->isHidden());
    EXPECT_EQ(ColumnHeaders::accessibilityText(std::nullopt), QString());
    EXPECT_EQ(none.accessibleName(), QString());

    ColumnTotals totals;
    totals.cpuPercent = 12.6;
    totals.memoryBytes = 0;
    ColumnHeaders headers(totals);
    EXPECT_EQ(headers.cpuLabel()->text(), QStringLiteral("13%"));
    EXPECT_EQ(headers.ramLabel()->text(), QStringLiteral("0K"));
    EXPECT_EQ(headers.accessibleName(), QStringLiteral("Total CPU 13%, RAM 0 kB"));
    totals.cpuPercent = 4.34;
    totals.memoryBytes = 1536ull * 1024 * 1024;
    headers.setTotals(totals);
    EXPECT_EQ(headers.cpuLabel()->text(), QStringLiteral("4%"));
    EXPECT_TRUE(headers.accessibleName().startsWith(QStringLiteral("Total CPU 4.3%, RAM 1.5 ")))
        << headers.accessibleName().toStdString();

    // In Vietnamese: its decimal comma and digit groups, shown and spoken.
    const QLocale before;
    const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
    QLocale::setDefault(QLocale(QLocale::Vietnamese, QLocale::Vietnam));
    headers.setTotals(totals);
    EXPECT_TRUE(headers.accessibleName().startsWith(QStringLiteral("Total CPU 4,3%, RAM 1,5 ")))
        << headers.accessibleName().toStdString();
    totals.cpuPercent = 1234.4;
    headers.setTotals(totals);
    EXPECT_EQ(headers.cpuLabel()->text(), QStringLiteral("1.234%"));
}

TEST(KitControls, SmallViewsShowTheirTextAsGiven)
{
    SectionLabel section(QStringLiteral("Working agents"), false, ColumnTotals {});
    EXPECT_EQ(section.title()->text(), QStringLiteral("WORKING AGENTS"));
    EXPECT_EQ(section.columns(), nullptr); // totals ignored without columns

    KeyHint lone(QStringLiteral("esc"), std::nullopt);
    EXPECT_EQ(lone.label(), nullptr);
    KeyHint hint(QStringLiteral("↩"), QStringLiteral("Jump"));
    EXPECT_EQ(hint.accessibleName(), QStringLiteral("↩ Jump"));

    PanelEmptyState bare(QStringLiteral("tray"), QStringLiteral("Nothing here"));
    EXPECT_EQ(bare.message(), nullptr);
    PanelEmptyState wrapped(QStringLiteral("tray"), QStringLiteral("Nothing here"),
        QStringLiteral("A long message that wraps over several lines inside the column of the empty state."));
    wrapped.resize(340, 300);
    EXPECT_LE(wrapped.maximumWidth(), 340);
    EXPECT_GT(wrapped.message()->heightForWidth(200), wrapped.message()->heightForWidth(2000));
}

// A wrapping label asks for the width its text is drawn in: a short text
// whose last glyph reaches past its advance ("ngữ") stays on one line.
TEST(KitControls, AWrappingLabelThatFitsStaysOnOneLine)
{
    for (const char* text : {"Ngôn ngữ", "Language", "Giao diện"}) {
        SCOPED_TRACE(text);
        ThemeLabel label(QString::fromUtf8(text), Typography::row(), Palette::ink);
        label.setWrapping(true);
        const QFontMetricsF metrics(label.font());
        EXPECT_LT(label.heightForWidth(label.sizeHint().width()), 2 * metrics.lineSpacing());
    }
}

TEST(DisplayText, OneLineDropsControlAndBidiCharacters)
{
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("node"), QStringLiteral("node")},
        {QStringLiteral("evil\u202Egnp.exe"), QStringLiteral("evilgnp.exe")},
        {QStringLiteral("a\u2066b\u2069c\u200Fd"), QStringLiteral("abcd")},
        {QStringLiteral("two\nlines\tand\abell"), QStringLiteral("two lines andbell")},
        {QStringLiteral("ünïcödé ✓"), QStringLiteral("ünïcödé ✓")},
        {QStringLiteral("𝄞 clef"), QStringLiteral("𝄞 clef")},
        // A lone half of a pair reads as the replacement character.
        {QString(QChar(0xD834)) + QStringLiteral("x"), QStringLiteral("\uFFFDx")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DisplayText::oneLine(c.in), c.out);
    ThemeLabel label(QStringLiteral("<b>x</b>\u202E"));
    EXPECT_EQ(label.text(), QStringLiteral("<b>x</b>"));
}

TEST(DisplayText, TooltipsShowMarkupAsText)
{
    const QString tip = DisplayText::tooltip(QStringLiteral("<img src=x> & \"q\""));
    EXPECT_FALSE(tip.contains(QStringLiteral("<img")));
    EXPECT_TRUE(tip.contains(QStringLiteral("&lt;img src=x&gt; &amp;")));
    EXPECT_EQ(DisplayText::tooltip(QString()), QString());
}

// A one-line label's cut text follows every change of what it is cut from:
// its text, width, font and cut mode, each alone.
TEST(KitControls, ACutLabelFollowsItsTextWidthFontAndMode)
{
    ThemeLabel label(QStringLiteral("A rather long text that does not fit"), Typography::row(), Palette::ink);
    const QFontMetricsF metrics(label.font());
    const auto expected = [&label] {
        return QFontMetricsF(label.font()).elidedText(label.text(), Qt::ElideRight, label.width() + 0.5);
    };
    label.resize(int(metrics.horizontalAdvance(QStringLiteral("A rather"))), 20);
    const QString narrow = label.shownText();
    EXPECT_TRUE(narrow.endsWith(QChar(0x2026))) << narrow.toStdString();
    EXPECT_EQ(narrow, expected());
    EXPECT_EQ(label.shownText(), narrow);

    label.resize(2000, 20);
    EXPECT_EQ(label.shownText(), label.text());
    label.resize(int(metrics.horizontalAdvance(QStringLiteral("A rather"))), 20);
    EXPECT_EQ(label.shownText(), narrow);

    label.setText(QStringLiteral("Short"));
    EXPECT_EQ(label.shownText(), QStringLiteral("Short"));
    EXPECT_EQ(label.sizeHint().width(), int(std::ceil(QFontMetricsF(label.font()).horizontalAdvance(QStringLiteral("Short")))));
    label.setText(QStringLiteral("Another rather long text"));
    EXPECT_EQ(label.shownText(), expected());

    QFont bigger = label.font();
    if (bigger.pixelSize() > 0)
        bigger.setPixelSize(bigger.pixelSize() * 2);
    else
        bigger.setPointSizeF(bigger.pointSizeF() * 2);
    const QString before = label.shownText();
    label.setFont(bigger);
    EXPECT_EQ(label.shownText(), expected());
    EXPECT_NE(label.shownText(), before);
    EXPECT_EQ(label.sizeHint().width(), int(std::ceil(QFontMetricsF(bigger).horizontalAdvance(label.text()))));

    label.setElideMode(Qt::ElideLeft);
    EXPECT_TRUE(label.shownText().startsWith(QChar(0x2026))) << label.shownText().toStdString();
}

// A label given again the text and colour it shows (every refresh of a quiet
// machine does) draws nothing; a new colour draws it.
TEST(KitControls, ALabelGivenWhatItShowsDoesNotRepaint)
{
    ThemeLabel label(QStringLiteral("3%"), Typography::meta(), Palette::ink2);
    label.resize(label.sizeHint());
    showOffscreen(&label);
    pomarel::test::PaintCounter paints(&label);
    label.setText(QStringLiteral("3%"));
    label.setColor(Palette::ink2);
    QApplication::processEvents();
    EXPECT_EQ(paints.count(), 0);
    label.setColor(Palette::faint);
    EXPECT_TRUE(QTest::qWaitFor([&] { return paints.count() > 0; }, 20000));
}

// A working dot's ring repaints where it was and where it is, not its whole
// square: early in the beat, hugging its dot, it leaves the text beside the
// dot alone. A ring out of sight (a row scrolled away) asks the window for no
// repaint at all.
TEST(KitControls, PulseRingRepaintsOnlyWhatItsBeatChanges)
{
    Theme::instance().setReduceMotion(false);
    const auto restore = qScopeGuard([] { Theme::instance().setReduceMotion(true); });
    QWidget window;
    window.resize(200, 60);
    auto* row = new QWidget(&window);
    row->setGeometry(0, 0, 200, 30);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 0, 0, 0);
    auto* dot = new StatusDot(AgentStatus::working, 7);
    layout->addWidget(dot);
    layout->addWidget(new ThemeLabel(QStringLiteral("claude"), Typography::name(), Palette::ink), 1);
    showOffscreen(&window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dot->ring() != nullptr; }, 20000));
    PulseRing* ring = dot->ring();

    struct Repaints : QObject {
        QWidget* ring = nullptr;
        QWidget* window = nullptr;
        QList<QRect> ringRegions;
        int requests = 0;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (watched == ring && event->type() == QEvent::Paint)
                ringRegions.append(static_cast<QPaintEvent*>(event)->region().boundingRect());
            if (watched == window && event->type() == QEvent::UpdateRequest)
                ++requests;
            return false;
        }
    } repaints;
    repaints.ring = ring;
    repaints.window = &window;
    qApp->installEventFilter(&repaints);
    const auto stop = qScopeGuard([&] { qApp->removeEventFilter(&repaints); });
    // Two beats, however slow the machine.
    QTest::qWait(int(2 * PulseBeat::period * 1000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return repaints.ringRegions.size() >= 4; }, 20000));
    EXPECT_TRUE(std::any_of(repaints.ringRegions.cbegin(), repaints.ringRegions.cend(),
        [&](const QRect& region) { return region.width() < ring->width() && region.height() < ring->height(); }));

    // Out of the window's sight, still shown.
    row->move(0, 200);
    QApplication::processEvents();
    repaints.requests = 0;
    repaints.ringRegions.clear();
    QTest::qWait(int(PulseBeat::period * 1000));
    EXPECT_TRUE(dot->ring() != nullptr && dot->ring()->isVisible());
    EXPECT_EQ(repaints.requests, 0);
    EXPECT_TRUE(repaints.ringRegions.isEmpty());
}

// A time of day that changes with every refresh keeps its size whatever its
// digits, and while a working dot's ring beats it is painted in the ring's
// next frame, not in a frame of its own; with no ring it is painted at once.
TEST(KitControls, ATickingLabelKeepsItsSizeAndPaintsWithTheRingsFrame)
{
    for (const bool motion : {true, false}) {
        SCOPED_TRACE(motion ? "motion on" : "motion off");
        Theme::instance().setReduceMotion(!motion);
        const auto restore = qScopeGuard([] { Theme::instance().setReduceMotion(true); });
        QWidget window;
        window.resize(300, 40);
        auto* layout = new QHBoxLayout(&window);
        auto* dot = new StatusDot(AgentStatus::working, 7);
        layout->addWidget(dot);
        auto* label = new ThemeLabel(QStringLiteral("Updated 11:11:11"), Typography::small(), Palette::muted);
        label->setFixedToIdeal(true);
        label->setTicking(true);
        layout->addWidget(label);
        layout->addStretch(1);
        showOffscreen(&window);
        if (motion)
            ASSERT_TRUE(QTest::qWaitFor([&] { return dot->ring() != nullptr; }, 20000));
        else
            EXPECT_EQ(dot->ring(), nullptr);
        QTest::qWait(50);
        const QSize size = label->size();

        // The order of the paints: the label's and the ring's.
        struct Paints : QObject {
            QWidget* label = nullptr;
            QList<char> order;
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                if (event->type() == QEvent::Paint && watched == label)
                    order.append('L');
                else if (event->type() == QEvent::Paint && qobject_cast<PulseRing*>(watched))
                    order.append('R');
                return false;
            }
        } paints;
        paints.label = label;
        qApp->installEventFilter(&paints);
        const auto stop = qScopeGuard([&] { qApp->removeEventFilter(&paints); });
        pomarel::test::PaintCounter layouts(&window);
        label->setText(QStringLiteral("Updated 00:00:00"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return paints.order.contains('L'); }, 20000));
        EXPECT_EQ(label->sizeHint(), size);
        EXPECT_EQ(layouts.layoutRequests(), 0);
        // Painted with a frame of the ring (the ring painted just before, in
        // the same frame), or alone when no ring beats.
        const qsizetype at = paints.order.indexOf('L');
        if (motion)
            EXPECT_TRUE(at > 0 && paints.order.at(at - 1) == 'R') << std::string(paints.order.begin(), paints.order.end());
        else
            EXPECT_FALSE(paints.order.contains('R'));
    }
}

// The beat of a working dot's ring, drawn as the screen shows it over the
// panel, light and dark: no frame changes any pixel by more than a quarter of
// the contrast between the ring's colour and the panel (about what half a
// pixel of the edge makes at the ring's starting 45 %, which the old
// schedule of half-pixel steps reached too), and no frame comes later than
// that (just before each frame the ring still looks like the one drawn,
// within that step). The agents' 7-point dots take 9 frames a beat (the
// half-pixel steps took 12), fewer than a steady 15 a second, and the last
// frame clears the vanished ring.
TEST(KitControls, PulseRingsAreDrawnInSmallVisibleSteps)
{
    const auto drawn = [](qreal size, double at, ColorScheme scheme) {
        const int side = int(std::ceil(size * 2.7)) + 2;
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Palette::panel.resolve(scheme));
        QPainter painter(&image);
        PulseRing::paint(painter, QRectF(image.rect()).center(), size, Palette::green.resolve(scheme), PulseBeat::at(at));
        return image;
    };
    const auto change = [](const QImage& a, const QImage& b) {
        int largest = 0;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y);
                const QRgb q = b.pixel(x, y);
                largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                    std::abs(qBlue(p) - qBlue(q))});
            }
        }
        return largest;
    };
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        for (const qreal size : {7.0, 12.0}) {
            const QList<double> times = PulseRing::frameTimes(size);
            ASSERT_GE(times.size(), 3);
            if (size == 7.0) {
                EXPECT_LE(times.size(), 9);
            }
            EXPECT_LT(times.size(), int(0.7 * PulseBeat::period * 15));
            EXPECT_DOUBLE_EQ(times.last(), 0.7 * PulseBeat::period);
            EXPECT_NEAR(PulseBeat::at(times.last()).opacity, 0, 1e-9);
            const QColor ring = Palette::green.resolve(scheme);
            const QColor panel = Palette::panel.resolve(scheme);
            const int contrast = std::max({std::abs(ring.red() - panel.red()), std::abs(ring.green() - panel.green()),
                std::abs(ring.blue() - panel.blue())});
            // And two levels of rounding between antialiased edges.
            const int step = contrast / 4 + 2;
            double shown = 0;
            for (const double at : times) {
                ASSERT_GT(at, shown);
                const QImage before = drawn(size, shown, scheme);
                EXPECT_LE(change(before, drawn(size, at, scheme)), step) << size << " at " << at;
                EXPECT_LE(change(before, drawn(size, at - 0.001, scheme)), step) << size << " at " << at;
                shown = at;
            }
        }
    }
}

// A label whose new text takes the room the old one took (a time of day
// that changes every refresh) repaints itself and leaves its layout alone;
// a longer text is laid out.
TEST(KitControls, ALabelWhoseTextKeepsItsSizeLeavesItsLayoutAlone)
{
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    auto* label = new ThemeLabel(QStringLiteral("Updated 12:34:56"), Typography::small(), Palette::muted);
    label->setFixedToIdeal(true);
    layout->addWidget(label);
    layout->addStretch(1);
    row.setAttribute(Qt::WA_DontShowOnScreen);
    row.show();
    QApplication::processEvents();
    pomarel::test::PaintCounter paints(&row);
    // The same glyphs in another order: the same width.
    label->setText(QStringLiteral("Updated 65:43:21"));
    QApplication::processEvents();
    EXPECT_EQ(paints.layoutRequests(), 0);
    label->setText(QStringLiteral("Updated 65:43:21 and more"));
    QApplication::processEvents();
    EXPECT_GE(paints.layoutRequests(), 1);
    EXPECT_EQ(label->sizeHint().width(), label->width());
}
