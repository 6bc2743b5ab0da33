// Renders every control of the kit in light and dark to PNG files under the
// build folder (gallery/), and checks their sizes and colours by sampling
// pixels against the theme.
#include "Support/PanelFakes.h"
#include "Support/UiKitRender.h"
#include "UI/kit/ColumnHeaders.h"
#include "UI/kit/Hairline.h"
#include "UI/panel/HeaderView.h"
#include "UI/kit/KeyCap.h"
#include "UI/kit/KeyHint.h"
#include "UI/kit/MeterBar.h"
#include "UI/kit/PanelButton.h"
#include "UI/tabkit/PanelEmptyState.h"
#include "UI/panel/PanelTabBar.h"
#include "UI/panel/PanelView.h"
#include "UI/kit/Pill.h"
#include "UI/kit/QuietButton.h"
#include "UI/agents/RosterMark.h"
#include "UI/kit/SectionLabel.h"
#include "UI/kit/SegmentButton.h"
#include "UI/kit/SegmentedTrack.h"
#include "UI/kit/SignalCheckbox.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// A sheet in Palette::panel.
class Sheet : public QWidget {
protected:
    // Lays an opaque ground under the controls, so a translucent fill blends with a known colour.
    // Resolving through this widget makes the scheme pinned on the sheet apply.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Palette::panel.resolve(this));
    }
};

// A scaled-up RosterMark so its drawing can be looked at.
class BigMark : public QWidget {
public:
    BigMark() { setFixedSize(60, 52); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The mark is drawn to whatever size it is handed, so the fixed 60 by 52 of this widget
        // sets the scale.
        RosterMark::paint(p, QSizeF(size()), this);
    }
};

// Source-over blending, channel by channel, used to predict what a translucent colour looks like
// once painted. The bottom must be opaque, because its alpha is ignored and the result is opaque.
// Example: red 21 at 5 % over red 247 gives 21 × 0.05 + 247 × 0.95 = 235.7.
QColor over(const QColor& top, const QColor& bottom)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
        float(top.greenF() * a + bottom.greenF() * (1 - a)), float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// Predicts a colour painted at reduced opacity: the opacity multiplies the alpha the colour
// already has, then the result is blended. Example: blue 0 at 0.45 over blue 249 gives 249 × 0.55,
// about 137.
QColor withOpacity(const QColor& c, const QColor& bottom, double opacity)
{
    QColor t = c;
    t.setAlphaF(float(c.alphaF() * opacity));
    return over(t, bottom);
}

// Pointers to the controls the test samples; many others are on the sheet just to be seen in the
// picture. The struct owns nothing: the controls are children of the sheet and die with it.
struct Gallery {
    Sheet* sheet = nullptr;
    PanelButton* primary = nullptr;
    PanelButton* secondary = nullptr;
    PanelButton* compact = nullptr;
    PanelButton* primaryHover = nullptr;
    PanelButton* primaryDisabled = nullptr;
    PanelButton* disabledHovered = nullptr;
    PanelButton* tinted = nullptr;
    QuietButton* iconHover = nullptr;
    SignalCheckbox* checked = nullptr;
    SignalCheckbox* unchecked = nullptr;
    SegmentButton* segmentOn = nullptr;
    SegmentedTrack* track = nullptr;
    MeterBar* half = nullptr;
    Pill* plainPill = nullptr;
    Pill* tintPill = nullptr;
    Hairline* hairline = nullptr;
    KeyCap* cap = nullptr;
};

// The new layout belongs to its parent, and widgets added to it become children of the sheet that
// carries the outermost layout.
QHBoxLayout* row(QVBoxLayout* parent, int spacing = 8)
{
    auto* r = new QHBoxLayout;
    r->setSpacing(spacing);
    parent->addLayout(r);
    return r;
}

void caption(QVBoxLayout* layout, const QString& text)
{
    layout->addSpacing(6);
    layout->addWidget(new SectionLabel(text, false));
}

// Builds the whole sheet for one scheme and returns handles into it. The sheet has no parent, so
// the caller must delete it.
Gallery makeGallery(ColorScheme scheme)
{
    Gallery g;
    g.sheet = new Sheet;
    // Pins the scheme on this window alone, which leaves the shared Theme's user and desktop
    // choices untouched.
    Theme::setWindowScheme(g.sheet, scheme);
    auto* v = new QVBoxLayout(g.sheet);
    v->setContentsMargins(20, 16, 20, 20);
    v->setSpacing(8);

    auto* head = row(v);
    head->addWidget(new RosterMark);
    head->addWidget(new ThemeLabel(QStringLiteral("Pomarel kit"), Typography::chrome(), Palette::muted));
    head->addStretch(1);
    head->addWidget(new BigMark);

    using K = PanelButtonStyle::Kind;
    caption(v, QStringLiteral("Panel buttons"));
    // One row of the same five buttons per state: 0 is normal, 1 hovered, 2 disabled.
    for (int state = 0; state < 3; ++state) {
        auto* r = row(v);
        auto add = [&](const QString& text, PanelButtonStyle style) {
            auto* b = new PanelButton(text, style);
            if (state == 1)
                b->setHovering(true);
            if (state == 2) {
                b->setEnabled(false);
                // Hovering is set on the disabled button on purpose: the test expects a disabled
                // button to show no hover veil, which proves something only if the flag is on.
                b->setHovering(true);
            }
            r->addWidget(b);
            return b;
        };
        auto* p = add(QStringLiteral("Resume all"), {K::primary, {}, {}});
        add(QStringLiteral("Stop"), {K::destructive, {}, {}});
        auto* s = add(QStringLiteral("Open folder"), {K::secondary, {}, {}});
        auto* c = add(QStringLiteral("Copy"), {K::compact, {}, {}});
        // A destructive button that is also given a tint. The test expects the destructive fill to
        // win over the amber.
        auto* t = add(QStringLiteral("Force stop"), {K::destructive, Palette::amber, {}});
        r->addStretch(1);
        r->addWidget(new ThemeLabel(state == 0 ? QStringLiteral("normal")
                : state == 1                   ? QStringLiteral("hover")
                                               : QStringLiteral("disabled"),
            Typography::small(), Palette::faint));
        // Keeps only the buttons whose pixels are checked, taken from the row of the matching
        // state.
        if (state == 0) {
            g.primary = p;
            g.secondary = s;
            g.compact = c;
            g.tinted = t;
        } else if (state == 1) {
            g.primaryHover = p;
        } else {
            g.primaryDisabled = p;
            g.disabledHovered = s;
        }
    }

    caption(v, QStringLiteral("Icon and quiet buttons"));
    {
        auto* r = row(v, 4);
        for (const char* symbol : {"arrow.clockwise", "pin", "pin.slash", "gearshape", "clock", "chart.bar",
                 "cup.and.saucer", "power", "magnifyingglass", "xmark", "checkmark", "tray"})
            r->addWidget(QuietButton::iconButton(QString::fromLatin1(symbol), QString::fromLatin1(symbol)));
        r->addStretch(1);
        auto* r2 = row(v, 4);
        g.iconHover = QuietButton::iconButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Refresh"));
        // Set by hand, as no pointer is involved in the rendering.
        g.iconHover->setHovering(true);
        auto* disabled = QuietButton::iconButton(QStringLiteral("pin"), QStringLiteral("Detach"));
        disabled->setEnabled(false);
        disabled->setHovering(true);
        auto* q = QuietButton::textButton(QStringLiteral("Clear"));
        auto* qh = QuietButton::textButton(QStringLiteral("Clear"));
        qh->setHovering(true);
        for (auto* b : {g.iconHover, disabled, q, qh})
            r2->addWidget(b);
        r2->addStretch(1);
        r2->addWidget(
            new ThemeLabel(QStringLiteral("hover, disabled, text, text hover"), Typography::small(), Palette::faint));
    }

    caption(v, QStringLiteral("Checkbox"));
    {
        auto* r = row(v, 16);
        g.checked = new SignalCheckbox(QStringLiteral("node (pid 4121)"));
        g.checked->setChecked(true);
        g.unchecked = new SignalCheckbox(QStringLiteral("vite :5173"));
        auto* hovered = new SignalCheckbox(QStringLiteral("hovered"));
        hovered->setHovering(true);
        auto* disabled = new SignalCheckbox(QStringLiteral("disabled"));
        disabled->setChecked(true);
        disabled->setEnabled(false);
        for (auto* c : {g.checked, g.unchecked, hovered, disabled}) {
            // Holds each checkbox at its size hint, so the stretch at the end takes up the spare
            // width of the row.
            c->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            r->addWidget(c);
        }
        r->addStretch(1);
    }

    caption(v, QStringLiteral("Segmented track"));
    {
        auto* r = row(v);
        g.track = new SegmentedTrack;
        g.segmentOn = new SegmentButton(QStringLiteral("Ports"));
        // The three segments cover the three looks: selected, hovered and plain.
        g.segmentOn->setOn(true);
        auto* other = new SegmentButton(QStringLiteral("Agents"));
        other->setHovering(true);
        g.track->addSegment(g.segmentOn);
        g.track->addSegment(other);
        g.track->addSegment(new SegmentButton(QStringLiteral("History")));
        r->addWidget(g.track);
        r->addStretch(1);
    }

    caption(v, QStringLiteral("Keys and pills"));
    {
        auto* r = row(v, 10);
        g.cap = new KeyCap(QStringLiteral("⌘F"));
        r->addWidget(g.cap);
        r->addWidget(new KeyCap(QStringLiteral("esc")));
        auto* hint = new KeyHint(QStringLiteral("↩"), QStringLiteral("Jump"));
        hint->setFont(Typography::small());
        r->addWidget(hint);
        r->addWidget(new KeyHint(QStringLiteral("↑↓"), std::nullopt));
        r->addSpacing(8);
        g.plainPill = new Pill(QStringLiteral("orphan"));
        g.tintPill = new Pill(QStringLiteral("waiting"), Palette::amber);
        r->addWidget(g.plainPill);
        r->addWidget(g.tintPill);
        r->addWidget(new Pill(QStringLiteral("stopped"), Palette::green));
        r->addWidget(new Pill(QStringLiteral("failed"), Palette::red));
        r->addStretch(1);
    }

    caption(v, QStringLiteral("Section labels"));
    ColumnTotals totals;
    totals.cpuPercent = 12.6;
    // 1536 MiB, that is 1.5 GiB or 1,610,612,736 bytes.
    totals.memoryBytes = 1536ull * 1024 * 1024;
    v->addWidget(new SectionLabel(QStringLiteral("Working agents"), true, totals));
    v->addWidget(new SectionLabel(QStringLiteral("Dev servers"), true, std::nullopt));
    g.hairline = new Hairline;
    v->addWidget(g.hairline);

    caption(v, QStringLiteral("Meters"));
    {
        auto* r = row(v, 12);
        g.half = new MeterBar(0.5, Palette::green, 54);
        r->addWidget(g.half);
        r->addWidget(new MeterBar(0.85, Palette::amber, 54));
        // This fraction and the 1.7 below lie outside 0 to 1, so the picture shows how the bar
        // treats both extremes; only the half-full bar is sampled.
        r->addWidget(new MeterBar(-0.2, Palette::blue, 54));
        r->addWidget(new MeterBar(1.7, Palette::red, 54));
        r->addStretch(1);
    }

    caption(v, QStringLiteral("Empty state"));
    v->addWidget(
        new PanelEmptyState(QStringLiteral("tray"), QStringLiteral("No dev servers running"),
            QStringLiteral("Servers that listen on a port show up here, with their project, branch and memory.")),
        0, Qt::AlignHCenter);
    // With margins of 20 on either side, 420 is left for the controls.
    g.sheet->setFixedWidth(460);
    return g;
}

// Turns a point inside a control into sheet coordinates, which are also pixel positions in the
// image rendered at scale 1. toPoint() rounds to the nearest whole number, so (1.5, 11) samples
// (2, 11).
QPoint at(QWidget* w, QWidget* sheet, QPointF p)
{
    return w->mapTo(sheet, p.toPoint());
}

} // namespace

class UiKitGallery : public ::testing::TestWithParam<ColorScheme> {
protected:
    // Under reduce motion a MotionValue jumps to its target, so a state set just before rendering
    // isn't caught halfway through an animation. It must be on before the controls are built and
    // changed.
    void SetUp() override { Theme::instance().setReduceMotion(true); }
};

// Renders one sheet twice: at scale 2 for the saved picture, and at scale 1 for sampling, where
// one pixel equals one unit of widget coordinates. Expected colours are resolved straight from the
// test parameter and not through a widget, so a control that misses the window's pinned scheme
// shows up as a mismatch.
TEST_P(UiKitGallery, RendersEveryControlInTheThemesColoursAndSizes)
{
    const ColorScheme scheme = GetParam();
    const QString name = scheme == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
    Gallery g = makeGallery(scheme);
    const QImage big = renderWidget(g.sheet, 2);
    saveToGallery(big, QStringLiteral("kit-") + name);
    const QImage img = renderWidget(g.sheet, 1);

    auto c = [&](const DynamicColor& d) { return d.resolve(scheme); };
    const QColor panel = c(Palette::panel);
    // Reports the control by name with both colours, since the helper's own line would be the same
    // for every failure.
    auto expectPixel = [&](QWidget* w, QPointF p, const QColor& expected, const char* what) {
        const QPoint q = at(w, g.sheet, p);
        const QColor got = pixelAt(img, q.x(), q.y());
        EXPECT_TRUE(near(got, expected)) << what << ": got " << describe(got).toStdString() << ", expected "
                                         << describe(expected).toStdString();
    };

    // The point lies in the sheet's margin, where no control can cover it.
    EXPECT_TRUE(near(pixelAt(img, 2, 2), panel));

    // Button backgrounds, sampled inside the shape beside the text.
    auto inside = [](PanelButton* b) { return QPointF(b->shapeRect().left() + 3, b->shapeRect().center().y()); };
    // The sample is 3 from the left edge of the shape, less than the text inset of either button
    // size, and at mid-height, clear of the corners.
    expectPixel(g.primary, inside(g.primary), c(Palette::amber), "primary fill");
    expectPixel(g.secondary, inside(g.secondary), over(c(Palette::button), panel), "secondary fill");
    expectPixel(g.compact, inside(g.compact), c(Palette::raised), "compact fill");
    expectPixel(g.tinted, inside(g.tinted), c(Palette::destructive), "tinted destructive keeps its fill");
    // The veil lies on top of the fill, so the order of the arguments matters. In light, red is 21
    // × 0.05 + 240 × 0.95 = 229.
    expectPixel(g.primaryHover, inside(g.primaryHover), over(c(Palette::hover), c(Palette::amber)), "hover veil");
    expectPixel(
        g.primaryDisabled, inside(g.primaryDisabled), withOpacity(c(Palette::amber), panel, 0.45), "disabled at 45 %");
    // The fill is first blended to an opaque colour and then faded as a whole. In light, red goes
    // from 247 to about 231 for the fill, then to 231 × 0.45 + 247 × 0.55, about 240.
    expectPixel(g.disabledHovered, inside(g.disabledHovered), withOpacity(over(c(Palette::button), panel), panel, 0.45),
        "disabled shows no hover veil");

    // Sizes: insets 10/5 (7/2 for compact), hit area at least 22 pt.
    EXPECT_GE(g.compact->height(), 22);
    // The visible shape stays smaller than the widget, so the extra height is clickable but not
    // painted.
    EXPECT_LT(g.compact->shapeRect().height(), 22);
    // Equal heights keep the two kinds level when they stand side by side in a row.
    EXPECT_EQ(g.primary->shapeRect().height(), g.secondary->shapeRect().height());
    EXPECT_GE(g.iconHover->width(), 22);
    EXPECT_GE(g.iconHover->height(), 22);
    expectPixel(g.iconHover, QPointF(1.5, 11), over(c(Palette::hover), panel), "icon hover background fills 22 pt");

    // Checkbox: a green box when on, a 1 pt muted outline around a clear box
    // when off.
    expectPixel(g.checked, QPointF(2, 4.5), c(Palette::green), "ticked box");
    expectPixel(g.unchecked, QPointF(0, 9), c(Palette::muted), "unticked outline");
    // Taken in the middle of the box, where the sheet must show through.
    expectPixel(g.unchecked, QPointF(7, 9), panel, "unticked box is clear");

    // Segmented track: surface inside, the selected segment on Palette::line.
    expectPixel(g.segmentOn, QPointF(2, g.segmentOn->height() / 2.0), c(Palette::line), "selected segment");
    expectPixel(g.track, QPointF(1, g.track->height() / 2.0), c(Palette::surface), "track background");
    // One pixel left of the sample above, so together they fix the outline at a single pixel.
    expectPixel(g.track, QPointF(0, g.track->height() / 2.0), c(Palette::raised), "track outline");

    // Meter: 0.5 of 54 pt is 27 pt of fill, the rest track.
    EXPECT_EQ(g.half->height(), 4);
    // The fill ends at 27; sampling at 25 and 29 stays two pixels away from that edge on either
    // side, where blending could mix the colours.
    expectPixel(g.half, QPointF(25, 2), c(Palette::green), "meter fill");
    expectPixel(g.half, QPointF(29, 2), c(Palette::raised), "meter track");

    // Pills: the tint on 12 % of the tint, or raised without one.
    expectPixel(g.plainPill, QPointF(3, g.plainPill->height() / 2.0), c(Palette::raised), "plain pill");
    // The tint is faded to 12 % before blending. In light, blue is 0 × 0.12 + 249 × 0.88, about
    // 219.
    expectPixel(g.tintPill, QPointF(3, g.tintPill->height() / 2.0), over(scaledAlpha(c(Palette::amber), 0.12), panel),
        "tinted pill");

    expectPixel(g.hairline, QPointF(100, 0), c(Palette::raised), "hairline");
    EXPECT_EQ(g.hairline->height(), 1);
    expectPixel(g.cap, QPointF(g.cap->width() / 2.0, 0), c(Palette::line), "key cap outline");

    // Frees all the controls with the sheet, so the pointers in g are dead from here on. The
    // checks above use EXPECT, which doesn't return early, so a failure still reaches this line.
    delete g.sheet;
}

// Runs every TEST_P of this fixture once per scheme, including the one defined below. The lambda
// supplies the last part of the test name, as in RendersThePanelShell/Dark.
INSTANTIATE_TEST_SUITE_P(Schemes, UiKitGallery, ::testing::Values(ColorScheme::light, ColorScheme::dark),
    [](const auto& info) { return info.param == ColorScheme::dark ? std::string("Dark") : std::string("Light"); });

// The panel shell: header with tabs and counts, hairline, the tab content
// (here an empty state and a section, as the tabs will show them) on the
// panel's rounded background.
TEST_P(UiKitGallery, RendersThePanelShell)
{
    const ColorScheme scheme = GetParam();
    const QString name = scheme == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
    // Declared before the panel, which is given its address, so it is destroyed after the panel.
    pomarel::test::FakePanelMonitor monitor;
    monitor.setCounts(4, 12);
    PanelView panel(&monitor);
    // The panel is its own window here, so the pin goes directly on it.
    Theme::setWindowScheme(&panel, scheme);
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(12, 10, 12, 10);
    ColumnTotals totals;
    totals.cpuPercent = 3.2;
    totals.memoryBytes = 734ull * 1024 * 1024;
    v->addWidget(new SectionLabel(QStringLiteral("Dev servers"), true, totals));
    // One part of spare height above the empty state and two below place it a third of the way
    // down.
    v->addStretch(1);
    v->addWidget(new PanelEmptyState(QStringLiteral("tray"), QStringLiteral("No dev servers running"),
                     QStringLiteral("Start a dev server and it shows up here.")),
        0, Qt::AlignHCenter);
    v->addStretch(2);
    panel.setTabContent(PanelTab::ports, content);
    saveToGallery(renderWidget(&panel, 2), QStringLiteral("panel-") + name);
    const QImage img = renderWidget(&panel, 1);

    auto c = [&](const DynamicColor& d) { return d.resolve(scheme); };
    EXPECT_EQ(img.width(), PanelView::panelWidth);
    // Rounded corners: clear outside, the panel colour inside.
    EXPECT_EQ(pixelAt(img, 0, 0).alpha(), 0);
    // The opposite corner is checked as well, so both the header end and the content end must be
    // rounded.
    EXPECT_EQ(pixelAt(img, img.width() - 1, img.height() - 1).alpha(), 0);
    // x = 6 lies inside the content's left margin of 12, so the bare panel is sampled.
    EXPECT_TRUE(near(pixelAt(img, 6, 200), c(Palette::panel)));
    // The hairline under the header, then 480 pt of content.
    const int hairline = panel.header()->height();
    // Rows count from 0, so the row at the header's height is the first one beneath it.
    EXPECT_TRUE(near(pixelAt(img, 200, hairline), c(Palette::raised)))
        << describe(pixelAt(img, 200, hairline)).toStdString();
    // The 1 is the hairline; header, hairline and content must add up with no gap between them.
    EXPECT_EQ(panel.height(), hairline + 1 + PanelView::contentHeight);
    // The selected tab on Palette::line inside the Palette::surface track.
    auto* bar = panel.header()->tabBar();
    auto* on = bar->segment(PanelTab::ports);
    // Mapped to the panel because the segment sits several widgets deep, and taken 2 from its left
    // edge to stay off the text.
    const QPoint p = on->mapTo(&panel, QPoint(2, on->height() / 2));
    EXPECT_TRUE(near(pixelAt(img, p.x(), p.y()), c(Palette::line)));
    // The second number given to the fake monitor has to arrive at the agents tab.
    EXPECT_EQ(bar->count(PanelTab::agents), 12);
}
