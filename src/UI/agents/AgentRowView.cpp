#include "UI/agents/AgentRowView.h"

#include "Services/Settings/AppSettings.h"
#include "Services/Monitor/PortMonitor.h"
#include "UI/agents/AgentRowParts.h"
#include "UI/kit/DisplayText.h"
#include "Model/Formatters.h"
#include "UI/kit/PanelButton.h"
#include "UI/kit/PointerHover.h"
#include "UI/kit/RowAccessibility.h"
#include "UI/kit/Shapes.h"
#include "UI/kit/StatusDot.h"
#include "UI/kit/TabStops.h"
#include "UI/kit/Symbol.h"
#include "UI/kit/PriorityRowLayout.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace pomarel {

using namespace AgentRowParts;

namespace {

// A symbol at its natural size; an invisible one keeps its place.
class GlyphView : public QWidget {
public:
    GlyphView(const QString& symbol, const QFont& font, DynamicColor color)
        : m_symbol(symbol)
        , m_font(font)
        , m_color(color)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        const QSizeF s = Symbol::size(symbol, font);
        setFixedSize(int(std::ceil(s.width())), int(std::ceil(s.height())));
    }
    void setVisibleGlyph(bool visible)
    {
        m_visible = visible;
        update();
    }
    bool isGlyphVisible() const { return m_visible; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!m_visible)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        Symbol::draw(painter, m_symbol, QRectF(rect()), m_font, m_color.resolve(this));
    }

private:
    QString m_symbol;
    QFont m_font;
    DynamicColor m_color;
    bool m_visible = true;
};

// The CPU and RAM figures, 52 pt each, trailing-aligned.
// The CPU figure's colour: faint when unknown or below half a per cent.
DynamicColor cpuColor(const AgentRow& agent)
{
    const bool faint = !AgentRowView::cpuText(agent.cpuPercent) || !(agent.cpuPercent.value_or(0) >= 0.5);
    return faint ? Palette::faint : Palette::ink2;
}

// The CPU and RAM figures, 52 pt each, trailing-aligned.
QWidget* columns(const AgentRow& agent, ThemeLabel*& cpuLabel, ThemeLabel*& memoryLabel)
{
    QBoxLayout* layout = nullptr;
    QWidget* widget = row(layout, 0);
    cpuLabel = text(AgentRowView::cpuText(agent.cpuPercent).value_or(QStringLiteral("—")), Typography::meta(),
        cpuColor(agent));
    memoryLabel = text(Formatters::compactMemory(agent.memoryBytes), Typography::meta(), Palette::ink2);
    // Of fixed size, so new figures leave the row's layout alone.
    for (ThemeLabel* label : {cpuLabel, memoryLabel}) {
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setFixedSize(52, label->sizeHint().height());
        layout->addWidget(label);
    }
    return widget;
}

} // namespace

AgentRowView::AgentRowView(PortMonitor& monitor, AppSettings* settings, QWidget* parent)
    : QWidget(parent)
    , m_monitor(monitor)
    , m_settings(settings)
{
    home = QDir::homePath();
    setAttribute(Qt::WA_TranslucentBackground);
    // Hover follows the pointer, and also ends when the row moves away from
    // a pointer that stands still (a scroll, rows moving under it).
    m_hoverTracker = onPointerHover(this, [this](bool hovering) { setHovering(hovering); });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
}

AgentRowView::~AgentRowView()
{
    // The widget's own destruction sends a leave to a row under the pointer,
    // after this part of it is gone: the tracker must not hear it.
    delete m_hoverTracker;
}

void AgentRowView::setEntry(
    const AgentRow& agent, AgentRole role, bool indented, bool isSelected, std::optional<QDateTime> waitStart)
{
    // An entry that did not change touches nothing: a refresh of a long list
    // where most agents rest costs no more than comparing them. (The times a
    // row shows move on with the tab's clock, not with its entries.)
    const bool sameAgent = agent == m_agent;
    if (m_built && sameAgent && role == m_role && indented == m_indented && isSelected == m_isSelected
        && waitStart == m_waitStart)
        return;
    // What only the figures (CPU, memory) or the selection change is set on
    // the views in place; anything else builds the row's content again.
    const auto withoutFigures = [](AgentRow row) {
        row.cpuPercent.reset();
        row.memoryBytes.reset();
        return row;
    };
    const bool sameShape = m_built && role == m_role && indented == m_indented && waitStart == m_waitStart
        && (sameAgent || withoutFigures(agent) == withoutFigures(m_agent));
    const bool figuresChanged = agent.cpuPercent != m_agent.cpuPercent || agent.memoryBytes != m_agent.memoryBytes;
    const bool selectionChanged = isSelected != m_isSelected;
    m_agent = agent;
    m_role = role;
    m_indented = indented;
    m_isSelected = isSelected;
    m_waitStart = waitStart;
    if (!sameShape) {
        rebuild();
        return;
    }
    if (figuresChanged && m_cpuLabel && m_memoryLabel) {
        m_cpuLabel->setText(cpuText(m_agent.cpuPercent).value_or(QStringLiteral("—")));
        m_cpuLabel->setColor(cpuColor(m_agent));
        m_memoryLabel->setText(Formatters::compactMemory(m_agent.memoryBytes));
    }
    if (selectionChanged) {
        updateTabEntry();
        update();
    }
    refresh();
}

void AgentRowView::refresh()
{
    // The times a row shows (its wait, the time since its turn ended) move on
    // with the clock while it is on screen.
    if (!m_built || state() != m_shownState || waited().value_or(QString()) != m_shownWait
        || (m_role == AgentRole::lead && costText() != m_shownCost)
        || (m_role == AgentRole::line && hint() != m_shownHint)) {
        rebuild();
        return;
    }
    applyHelp();
}

void AgentRowView::applyHelp()
{
    // Told again only when they read differently: a row is told of a new
    // tooltip by the tooltip's styling, which parses it, and of new
    // accessible texts by every assistive technology listening.
    const QString tip = tooltipText();
    const QString label = accessibilityLabel();
    if (m_helpShown && tip == m_shownTip && label == m_shownLabel && m_isSelected == m_shownSelected)
        return;
    m_helpShown = true;
    m_shownTip = tip;
    m_shownLabel = label;
    m_shownSelected = m_isSelected;
    setToolTip(DisplayText::tooltip(tip));
    updateAccessibility();
}

std::optional<KillState> AgentRowView::state() const
{
    return m_monitor.agentState(m_agent);
}

// ---- Views --------------------------------------------------------------

QWidget* AgentRowView::nameLabel(const QFont& font, PriorityRowLayout** names)
{
    // Short of room, the member gives way before the agent's name; views
    // added after them (the project, the hint) give way before both.
    auto* widget = new QWidget;
    widget->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new PriorityRowLayout(widget);
    auto* name = text(m_agent.kind.displayName(), font, Palette::ink);
    name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(name, 3, 0);
    if (m_agent.teamMember()) {
        auto* member = text(*m_agent.teamMember(), Typography::small(), Palette::ink2);
        member->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        layout->addWidget(member, 2, 4);
    }
    if (names)
        *names = layout;
    return widget;
}

QWidget* AgentRowView::waitLabel(const QFont& font)
{
    const auto w = waited();
    if (!w)
        return nullptr;
    auto* label = text(*w, font, Palette::amberText);
    label->setFixedToIdeal(true);
    label->setToolTip(DisplayText::tooltip(waitHelp()));
    return label;
}

void AgentRowView::buildLead(QVBoxLayout* column)
{
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(2);
    QBoxLayout* nameRow = nullptr;
    QWidget* name = row(nameRow, 8);
    nameRow->addWidget(nameLabel(Typography::leadName()), 1);
    nameRow->addSpacing(8);
    if (QWidget* wait = waitLabel(Typography::leadWait()))
        nameRow->addWidget(wait, 0, Qt::AlignRight | Qt::AlignBottom);
    column->addWidget(name);
    if (const auto q = question(m_agent))
        column->addWidget(text(*q, Typography::body(), Palette::ink2));
    const auto where = place(m_agent, home);
    const auto spent = costText();
    if (where || spent) {
        QBoxLayout* metaRow = nullptr;
        QWidget* meta = row(metaRow, 8);
        if (where) {
            // A long place gives way in its middle: the project and the branch stay.
            auto* placeLabel = text(*where, Typography::meta(), Palette::amberInk);
            placeLabel->setElideMode(Qt::ElideMiddle);
            placeLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
            metaRow->addWidget(placeLabel, 1);
        } else {
            metaRow->addStretch(1);
        }
        if (spent) {
            metaRow->addSpacing(8);
            auto* figure = text(*spent, Typography::meta(), Palette::amberInk);
            figure->setFixedToIdeal(true);
            figure->setToolTip(DisplayText::tooltip(costHelp(*cost())));
            metaRow->addWidget(figure);
        }
        column->addWidget(meta);
    }
    QBoxLayout* actions = nullptr;
    QWidget* actionRow = row(actions, 6);
    auto* open = new PanelButton(tr("Open terminal"), {PanelButtonStyle::Kind::primary, {}, {}});
    open->setTrailingKey(QStringLiteral("⏎"));
    open->setFillsWidth(true);
    open->setHelp(jumpHelp());
    open->setAccessibleName(tr("Open terminal"));
    open->setEnabled(m_agent.terminal().has_value());
    connect(open, &QAbstractButton::clicked, this, &AgentRowView::openTerminal);
    m_openButton = open;
    actions->addWidget(open, 1);
    actions->addWidget(makePauseButton(false));
    actions->addWidget(makeStopControl(false));
    column->addSpacing(4);
    column->addWidget(actionRow);
    if (QWidget* error = makeErrorLine())
        column->addWidget(error);
}

void AgentRowView::buildWaiting(QVBoxLayout* column)
{
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QBoxLayout* line = nullptr;
    QWidget* top = row(line, 8);
    top->setFixedHeight(32);
    line->setContentsMargins(10, 0, 10, 0);
    line->addWidget(new StatusDot(Palette::amber, false, 7, title(AgentStatus::waiting)), 0, Qt::AlignVCenter);
    PriorityRowLayout* names = nullptr;
    QWidget* nameBox = nameLabel(Typography::name(), &names);
    if (const auto project = projectName(m_agent)) {
        auto* label = text(*project, Typography::meta(), Palette::amberInk);
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        names->addWidget(label, 1, 6);
    }
    line->addWidget(nameBox, 1, Qt::AlignVCenter);
    line->addSpacing(4);
    QBoxLayout* rest = nullptr;
    QWidget* resting = row(rest, 8);
    if (QWidget* wait = waitLabel(Typography::metaBold()))
        rest->addWidget(wait, 0, Qt::AlignVCenter);
    // Drawn only while the agent has a terminal; it keeps its place without one.
    auto* arrow = new GlyphView(QStringLiteral("arrow.up.forward"), Typography::glyphLarge(), Palette::muted);
    arrow->setVisibleGlyph(m_agent.terminal().has_value());
    rest->addWidget(arrow, 0, Qt::AlignVCenter);
    line->addWidget(swapOnHover(resting), 0, Qt::AlignVCenter);
    column->addWidget(top);
    if (QWidget* error = makeErrorLine()) {
        auto* pad = new QWidget;
        auto* padLayout = new QVBoxLayout(pad);
        padLayout->setContentsMargins(10, 0, 10, 6);
        padLayout->addWidget(error);
        column->addWidget(pad);
    }
}

void AgentRowView::buildLine(QVBoxLayout* column)
{
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const int left = m_indented ? 30 : 12;
    QBoxLayout* line = nullptr;
    QWidget* top = row(line, 8);
    top->setFixedHeight(28);
    line->setContentsMargins(left, 0, 12, 0);
    auto* dot = new StatusDot(m_agent.status, 7);
    dot->setToolTip(DisplayText::tooltip(statusHelp()));
    line->addWidget(dot, 0, Qt::AlignVCenter);
    PriorityRowLayout* names = nullptr;
    QWidget* nameBox = nameLabel(Typography::name(), &names);
    // An indented row leaves the project out: its group header names it.
    if (!m_indented) {
        if (const auto project = projectName(m_agent)) {
            auto* label = text(*project, Typography::meta(), Palette::muted);
            label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            names->addWidget(label, 1, 6);
        }
    }
    if (const auto h = hint()) {
        auto* label = text(*h, Typography::small(), Palette::faint);
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        names->addWidget(label, 0, 6);
    }
    line->addWidget(nameBox, 1, Qt::AlignVCenter);
    line->addSpacing(4);
    line->addWidget(swapOnHover(columns(m_agent, m_cpuLabel, m_memoryLabel)), 0, Qt::AlignVCenter);
    column->addWidget(top);
    if (QWidget* error = makeErrorLine()) {
        auto* pad = new QWidget;
        auto* padLayout = new QVBoxLayout(pad);
        padLayout->setContentsMargins(left, 0, 12, 6);
        padLayout->addWidget(error);
        column->addWidget(pad);
    }
}

void AgentRowView::rebuild()
{
    // The keyboard stays on the control it was on (its place among the
    // row's controls): held by the row while the old content goes, it is
    // given to the new content's control at that place.
    int focusedStop = -1;
    if (QWidget* focus = QApplication::focusWidget(); m_content && focus && m_content->isAncestorOf(focus)) {
        focusedStop = int(TabStops::within(m_content).indexOf(focus));
        setFocus(Qt::OtherFocusReason);
    }
    // The old content goes from the event loop: the click that changed the
    // row (Force, Stop) may still be on its way through one of its buttons.
    if (m_content) {
        m_content->hide();
        layout()->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_resting = m_actions = m_errorLine = m_openButton = m_pauseButton = m_stopControl = nullptr;
    m_cpuLabel = m_memoryLabel = nullptr;
    m_content = new QWidget;
    m_content->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(m_content);
    switch (m_role) {
    case AgentRole::lead:
        buildLead(column);
        break;
    case AgentRole::waiting:
        buildWaiting(column);
        break;
    case AgentRole::line:
        buildLine(column);
        break;
    }
    auto* outer = static_cast<QVBoxLayout*>(layout());
    const int side = m_role == AgentRole::line ? 0 : 8;
    outer->setContentsMargins(side, 0, side, 0);
    outer->addWidget(m_content);
    m_content->show();
    m_shownState = state();
    m_shownWait = waited().value_or(QString());
    m_shownCost = m_role == AgentRole::lead ? costText() : std::nullopt;
    m_shownHint = m_role == AgentRole::line ? hint() : std::nullopt;
    m_built = true;
    setCursor(m_agent.terminal() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    updateSwap(false);
    updateTabEntry();
    m_helpShown = false;
    applyHelp();
    update();
    if (focusedStop >= 0 && hasFocus()) {
        if (m_role == AgentRole::lead || focusActions()) {
            const QList<QWidget*> stops = TabStops::within(m_content);
            if (!stops.isEmpty())
                stops.at(std::min<qsizetype>(focusedStop, stops.size() - 1))->setFocus(Qt::OtherFocusReason);
        }
    }
}

void AgentRowView::updateAccessibility()
{
    RowAccessibility::apply(this, accessibility());
    if (m_resting) {
        // Hidden figures are not read while the actions show.
        m_resting->setAccessibleName(showsActions() ? QString() : m_resting->accessibleName());
    }
}

void AgentRowView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = m_role == AgentRole::line ? 0 : 8;
    const QRectF frame = QRectF(rect()).adjusted(side, 0, -side, 0);
    qreal radius = 0;
    QColor fill;
    QColor border;
    switch (m_role) {
    case AgentRole::lead:
        radius = 10;
        fill = Palette::amberCard.resolve(this);
        border = Palette::amberLine.resolve(this);
        break;
    case AgentRole::waiting:
        radius = 6;
        fill = Palette::amberRow.resolve(this);
        border = Palette::amberRowLine.resolve(this);
        break;
    case AgentRole::line:
        fill = m_isSelected ? Palette::selection.resolve(this)
            : m_isHovering  ? Palette::hover.resolve(this)
                            : QColor(Qt::transparent);
        border = Qt::transparent;
        break;
    }
    // A plain line draws nothing: the pulse of its dot repaints it many
    // times a second.
    if (fill.alpha() == 0 && border.alpha() == 0 && !m_isSelected)
        return;
    const QPainterPath shape = Shapes::continuousRect(frame, radius);
    painter.fillPath(shape, fill);
    if (border.alpha() > 0) {
        painter.setPen(QPen(border, 1));
        painter.drawPath(Shapes::continuousRect(Shapes::strokeInside(frame, 1), std::max(0.0, radius - 0.5)));
    }
    if (m_isSelected) {
        painter.setClipPath(shape);
        painter.fillRect(QRectF(frame.left(), frame.top(), 2, frame.height()), Palette::ink.resolve(this));
    }
}

void AgentRowView::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void AgentRowView::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (!click)
        return;
    Q_EMIT clicked();
    openTerminal();
}

} // namespace pomarel
