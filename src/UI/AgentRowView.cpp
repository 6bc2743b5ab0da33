/*
 * Shows one agent as a row in one of three layouts, a card, a waiting row or a plain line, with
 * buttons, tooltip, context menu and accessibility data. setEntry() stores the agent and rebuilds
 * the content when something differs; refresh() rebuilds only when the stop state or the waiting
 * text has changed. The stop state is not kept here but asked of the PortMonitor. Buttons, menu
 * and accessibility actions share the same operations, which pass the work to the monitor, except
 * that a normal stop goes to the requestStop callback with a preview.
 */
#include "UI/AgentRowView.h"

#include "Platform/FileManager.h"
#include "Services/AppSettings.h"
#include "Services/EditorLauncher.h"
#include "Services/PortMonitor.h"
#include "UI/DisplayText.h"
#include "UI/Formatters.h"
#include "UI/PanelButton.h"
#include "UI/QuietButton.h"
#include "UI/RowAccessibility.h"
#include "UI/Shapes.h"
#include "UI/StatusDot.h"
#include "UI/Symbol.h"
#include "UI/Theme.h"
#include "UI/ThemeLabel.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace pomarel {

namespace {

// A one-line text in the theme's look.
ThemeLabel* text(const QString& value, const QFont& font, DynamicColor color)
{
    return new ThemeLabel(value, font, color);
}

// Hands the new layout back through the reference, replacing whatever it held. The widget has no
// parent yet, so the caller must add it to a layout, which gives it an owner.
QWidget* row(QBoxLayout*& layout, int spacing, QBoxLayout::Direction direction = QBoxLayout::LeftToRight)
{
    auto* widget = new QWidget;
    widget->setAttribute(Qt::WA_TranslucentBackground);
    layout = new QBoxLayout(direction, widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return widget;
}

// A compact button showing a symbol (or a short text), drawn as the compact
// PanelButtonStyle in a 22 pt hit area.
class SymbolButton : public PanelButton {
public:
    SymbolButton(const QString& symbol, const QFont& font, PanelButtonStyle style, const QString& label = {})
        : PanelButton(label, style)
        , m_symbol(symbol)
        , m_font(font)
    { }
    // The width is that of the drawn shape, but at least 22: a symbol 9 wide with insets of 4
    // needs 17 and gets 22. paintEvent() works out the same width again, so a change to one
    // formula belongs in both, or the shape no longer fits the button.
    QSize sizeHint() const override
    {
        const QSizeF s = Symbol::size(m_symbol, m_font);
        const QFontMetricsF fm(style().font());
        const qreal textWidth = text().isEmpty() ? 0 : 2 + fm.horizontalAdvance(text());
        return {std::max(22, int(std::ceil(s.width() + textWidth + 2 * style().horizontalInset()))), 22};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        applyChrome(painter);
        const QFontMetricsF fm(style().font());
        const QSizeF s = Symbol::size(m_symbol, m_font);
        const qreal textWidth = text().isEmpty() ? 0 : 2 + fm.horizontalAdvance(text());
        const qreal w = s.width() + textWidth + 2 * style().horizontalInset();
        const qreal h = std::max(s.height(), fm.height()) + 2 * style().verticalInset();
        const QRectF shape((width() - w) / 2, (height() - h) / 2, w, h);
        const QPainterPath path = Shapes::continuousRect(shape, 6);
        painter.fillPath(path, style().background().resolve(this));
        if (const qreal veil = activeHover(); veil > 0)
            painter.fillPath(path, scaledAlpha(Palette::hover.resolve(this), veil));
        const QColor ink = style().textColor().resolve(this);
        qreal x = shape.left() + style().horizontalInset();
        Symbol::draw(painter, m_symbol, QRectF(QPointF(x, (height() - s.height()) / 2), s), m_font, ink);
        if (!text().isEmpty()) {
            x += s.width() + 2;
            painter.setFont(style().font());
            painter.setPen(ink);
            painter.drawText(QRectF(x, 0, fm.horizontalAdvance(text()) + 1, height()), Qt::AlignVCenter, text());
        }
    }

private:
    QString m_symbol;
    QFont m_font;
};

// The smallest spinning progress indicator, at least 22 pt wide.
class Spinner : public QWidget {
public:
    Spinner()
    {
        setFixedSize(22, 22);
        setAttribute(Qt::WA_TranslucentBackground);
        setAccessibleName(QCoreApplication::translate("AgentRowView", "Stopping"));
        m_timer.setInterval(80);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_step = (m_step + 1) % 8;
            update();
        });
        // With reduced motion the timer stays off and the eight spokes stand still. The setting is
        // read once, when the spinner is made.
        if (!Theme::instance().reduceMotion())
            m_timer.start();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF c = QRectF(rect()).center();
        const QColor ink = Palette::muted.resolve(this);
        for (int i = 0; i < 8; ++i) {
            const qreal angle = (i * 45.0) * M_PI / 180.0;
            // The spoke at m_step has fade 0 and full strength; the one before it has 7/8 and is
            // drawn at 0.25 + 0.75 / 8, about 0.34. Adding 8 keeps the left side of % from going
            // negative, where C++ would give a negative remainder.
            const qreal fade = ((i - m_step + 8) % 8) / 8.0;
            painter.setPen(QPen(scaledAlpha(ink, 0.25 + 0.75 * (1 - fade)), 1.5, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(c + QPointF(std::cos(angle) * 3, std::sin(angle) * 3),
                c + QPointF(std::cos(angle) * 5.5, std::sin(angle) * 5.5));
        }
    }

private:
    QTimer m_timer;
    int m_step = 0;
};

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
    // Switches off only the painting. Hiding the widget itself would let the layout give its room
    // away and move its neighbours.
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

// The red error line: a click on it dismisses the error.
class ErrorLine : public ThemeLabel {
public:
    ErrorLine(const QString& message, std::function<void()> dismiss)
        : ThemeLabel({}, Typography::small(), Palette::red)
        , m_dismiss(std::move(dismiss))
    {
        setWrapping(true);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setText(message);
        setToolTip(DisplayText::tooltip(QCoreApplication::translate("AgentRowView", "Click to dismiss")));
        setCursor(Qt::PointingHandCursor);
    }
    int heightForWidth(int width) const override
    {
        // At most two lines.
        return std::min(ThemeLabel::heightForWidth(width), int(std::ceil(2 * QFontMetricsF(font()).height())));
    }

protected:
    // An accepted press brings the release here too. Passed on to the row, the pair would count as
    // a click there and open the terminal while the error is dismissed.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        event->accept();
        // As with a button, a release outside the line cancels the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_dismiss)
            m_dismiss();
    }

private:
    std::function<void()> m_dismiss;
};

// The CPU and RAM figures, 52 pt each, trailing-aligned.
QWidget* columns(const AgentRow& agent)
{
    QBoxLayout* layout = nullptr;
    QWidget* widget = row(layout, 0);
    const std::optional<QString> cpu = AgentRowView::cpuText(agent.cpuPercent);
    // Below 0.5 the figure would round to 0%, so it is drawn as faintly as an unknown one. NaN
    // ends up faint as well, as cpuText() gives nothing for it.
    const bool faintCpu = !cpu || !(agent.cpuPercent.value_or(0) >= 0.5);
    auto* cpuLabel
        = text(cpu.value_or(QStringLiteral("—")), Typography::meta(), faintCpu ? Palette::faint : Palette::ink2);
    auto* memLabel = text(Formatters::compactMemory(agent.memoryBytes), Typography::meta(), Palette::ink2);
    for (ThemeLabel* label : {cpuLabel, memLabel}) {
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Equal fixed widths keep the figures of rows below one another in line, whatever their
        // length.
        label->setFixedWidth(52);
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
    // Read once per row; place() and the tooltip shorten paths against it.
    home = QDir::homePath();
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
}

AgentRowView::~AgentRowView() = default;

void AgentRowView::setEntry(
    const AgentRow& agent, AgentRole role, bool indented, bool isSelected, std::optional<QDateTime> waitStart)
{
    // Must be worked out before the members are overwritten below. An unchanged entry still goes
    // through refresh(), because the stop state and the elapsed time move on while the agent's
    // data stays the same.
    const bool same = m_built && agent == m_agent && role == m_role && indented == m_indented
        && isSelected == m_isSelected && waitStart == m_waitStart;
    m_agent = agent;
    m_role = role;
    m_indented = indented;
    m_isSelected = isSelected;
    m_waitStart = waitStart;
    if (same) {
        refresh();
        return;
    }
    rebuild();
}

// Compares with what rebuild() last drew. The waiting time is compared as text and not as a time,
// so the seconds passing within one shown minute cause no rebuild, and the buttons are not
// replaced under the pointer without need. A missing waiting time and an empty text count as
// equal.
void AgentRowView::refresh()
{
    if (!m_built || state() != m_shownState || waited().value_or(QString()) != m_shownWait) {
        rebuild();
        return;
    }
    // Done even without a rebuild, since the spoken label holds times that run on.
    updateAccessibility();
}

std::optional<KillState> AgentRowView::state() const
{
    return m_monitor.agentState(m_agent);
}

// ---- Derived texts ------------------------------------------------------

QString AgentRowView::elapsedText(const QDateTime& since, const QDateTime& now)
{
    const qint64 seconds = since.msecsTo(now) / 1000;
    return seconds > 59 ? Formatters::uptime(seconds) : QStringLiteral("<1m");
}

// Keeps the first two units that are not zero. 93900 seconds are 1565 minutes, so 1 day, 2 hours
// and 5 minutes, spoken as "1 day, 2 hours"; without the hours it would be "1 day, 5 minutes".
// From 60 seconds on at least one unit is above zero, so the result is not empty.
QString AgentRowView::spokenElapsed(const QDateTime& since, const QDateTime& now)
{
    const qint64 seconds = since.msecsTo(now) / 1000;
    if (seconds < 60)
        return tr("less than a minute");
    const qint64 minutes = seconds / 60;
    const qint64 days = minutes / (24 * 60);
    const qint64 hours = (minutes / 60) % 24;
    const qint64 mins = minutes % 60;
    QStringList parts;
    if (days > 0)
        parts.append(days == 1 ? tr("1 day") : tr("%1 days").arg(days));
    if (hours > 0)
        parts.append(hours == 1 ? tr("1 hour") : tr("%1 hours").arg(hours));
    if (mins > 0)
        parts.append(mins == 1 ? tr("1 minute") : tr("%1 minutes").arg(mins));
    return parts.mid(0, 2).join(QStringLiteral(", "));
}

std::optional<QString> AgentRowView::question(const AgentRow& agent)
{
    QStringList parts;
    if (agent.waitingFor && !agent.waitingFor->isEmpty()) {
        QString words = *agent.waitingFor;
        // replace() also copes with a capital longer than its letter, as "ß" turns into "SS". The
        // emptiness test above makes sure there is a first letter.
        words.replace(0, 1, words.left(1).toUpper());
        parts.append(words);
    }
    if (agent.taskTitle && !agent.taskTitle->isEmpty())
        parts.append(*agent.taskTitle);
    const QString joined = parts.join(QStringLiteral(" · "));
    return joined.isEmpty() ? std::nullopt : std::optional<QString>(joined);
}

// A known project takes the place of the path; the working directory is used only without one.
// Project "app" with subpath "web" on branch "main" gives "app › web · main". Nothing is returned
// when no part is known, so buildLead() adds no empty line.
std::optional<QString> AgentRowView::place(const AgentRow& agent, const QString& home)
{
    QStringList parts;
    if (agent.project) {
        QString where = *agent.project;
        if (agent.projectSubpath)
            where += QStringLiteral(" › ") + *agent.projectSubpath;
        parts.append(where);
    } else if (const auto path = Formatters::abbreviatePath(agent.cwd, home)) {
        parts.append(*path);
    }
    if (agent.gitBranch)
        parts.append(*agent.gitBranch);
    const QString joined = parts.join(QStringLiteral(" · "));
    return joined.isEmpty() ? std::nullopt : std::optional<QString>(joined);
}

std::optional<QString> AgentRowView::projectName(const AgentRow& agent)
{
    std::optional<QString> name;
    // Without a project the last part of the working directory serves. cleanPath() takes off a
    // trailing slash, with which fileName() would be empty: "/src/app/" gives "app". The root has
    // no last part and is left out.
    if (agent.project)
        name = agent.project;
    else if (agent.cwd && !agent.cwd->isEmpty() && *agent.cwd != QStringLiteral("/"))
        name = QFileInfo(QDir::cleanPath(*agent.cwd)).fileName();
    // An empty name or a lone dash counts as no name, so that callers add no label for it.
    if (name && (name->isEmpty() || *name == QStringLiteral("—")))
        return std::nullopt;
    return name;
}

std::optional<QString> AgentRowView::cpuText(const std::optional<double>& percent)
{
    // A figure that is not a number, negative or absurd is shown as unknown.
    if (!percent || !std::isfinite(*percent) || *percent < 0 || *percent > 1e6)
        return std::nullopt;
    return Formatters::fixed(*percent, 0) + u'%';
}

// Ready and paused are spelled out in place of the task title. In the other states the title
// itself is the hint, and there is none when the agent has no title.
std::optional<QString> AgentRowView::hint() const
{
    switch (m_agent.status) {
    case AgentStatus::ready:
        if (m_agent.statusSince && m_agent.statusSince->isValid())
            return tr("turn done · %1").arg(elapsedText(*m_agent.statusSince, now()));
        return tr("turn done");
    case AgentStatus::paused:
        return m_monitor.isAutoPaused(m_agent) ? tr("paused · over budget") : tr("paused");
    default:
        return m_agent.taskTitle;
    }
}

std::optional<QString> AgentRowView::waited() const
{
    // An invalid date has to be caught here: msecsTo() returns 0 for it, which would read as a
    // wait of "<1m".
    if (!m_waitStart || !m_waitStart->isValid())
        return std::nullopt;
    return elapsedText(*m_waitStart, now());
}

QString AgentRowView::jumpHelp() const
{
    if (!m_agent.terminal)
        return tr("Terminal not found");
    const TerminalLocator& t = *m_agent.terminal;
    // For these three the text promises the agent's own tab; for other terminals it promises no
    // more than the application.
    if (t.is<TerminalLocator::Orca>() || t.is<TerminalLocator::AppleTerminal>() || t.is<TerminalLocator::ITerm>())
        return tr("Open the agent's terminal tab in %1").arg(t.appName());
    return tr("Open %1 (tab unknown)").arg(t.appName());
}

QString AgentRowView::pauseHelp() const
{
    // makePauseButton() disables the button in the same case, so this text is the reason the user
    // finds on it.
    if (m_agent.childCount == 0)
        return tr("No child processes to pause");
    return tr("Pause the child processes (commands, MCP, dev servers). The agent keeps running; a command it waits on "
              "may time out.");
}

QString AgentRowView::statusHelp() const
{
    // Paused is given without a source; the other statuses say where the reading comes from.
    if (m_agent.status == AgentStatus::paused)
        return title(m_agent.status);
    QString source;
    // A new source needs a case here, or the text would end in a bare separator.
    switch (m_agent.statusSource) {
    case AgentStatusSource::orca:
        source = tr("from Orca");
        break;
    case AgentStatusSource::claude:
        source = tr("from Claude Code");
        break;
    case AgentStatusSource::cpu:
        source = tr("estimated from CPU");
        break;
    }
    return title(m_agent.status) + QStringLiteral(" · ") + source;
}

// Empty when neither a valid start nor a reason is known; tooltipText() tests for that before it
// adds a separator.
QString AgentRowView::waitHelp() const
{
    QStringList parts;
    if (m_waitStart && m_waitStart->isValid())
        parts.append(
            tr("Waiting since %1").arg(QLocale().toString(m_waitStart->toLocalTime().time(), QLocale::ShortFormat)));
    if (m_agent.waitingFor)
        parts.append(*m_agent.waitingFor);
    return parts.join(QStringLiteral(" · "));
}

// Gives two or three lines: the place, the process and the status. The first is left out when
// neither a path nor a branch is known; the second holds at least the child count and the PID.
QString AgentRowView::tooltipText() const
{
    QStringList lines;
    QStringList where;
    if (const auto path = Formatters::abbreviatePath(m_agent.cwd, home))
        where.append(*path);
    if (m_agent.gitBranch)
        where.append(*m_agent.gitBranch);
    if (!where.isEmpty())
        lines.append(where.join(QStringLiteral(" · ")));
    QStringList process;
    if (m_agent.host)
        process.append(*m_agent.host);
    if (m_agent.tty)
        process.append(*m_agent.tty);
    // The start is made signed before the subtraction, so a start later than the clock gives a
    // negative age and not a huge one. Such an age is left out, and so is a start of 0.
    const qint64 age = now().toSecsSinceEpoch() - qint64(m_agent.startSec);
    if (m_agent.startSec > 0 && age >= 0)
        process.append(Formatters::uptime(age));
    process.append(tr("%1 child processes").arg(m_agent.childCount));
    process.append(QStringLiteral("PID ") + QString::number(m_agent.pid));
    lines.append(process.join(QStringLiteral(" · ")));
    QString status = statusHelp();
    // waitHelp() already carries the start time for a waiting agent; a ready one gets its
    // finishing time instead.
    if (m_agent.status == AgentStatus::waiting && !waitHelp().isEmpty())
        status += QStringLiteral(" · ") + waitHelp();
    else if (m_agent.status == AgentStatus::ready && m_agent.statusSince && m_agent.statusSince->isValid())
        status += QStringLiteral(" · ")
            + tr("Finished at %1")
                  .arg(QLocale().toString(m_agent.statusSince->toLocalTime().time(), QLocale::ShortFormat));
    lines.append(status);
    return lines.join(u'\n');
}

// Joins what the row shows into one sentence for a screen reader, with times in whole words. The
// parts follow the order of importance: who, where, status and time, then figures, and a failed
// stop at the end.
QString AgentRowView::accessibilityLabel() const
{
    QStringList parts {m_agent.kind.displayName()};
    if (m_agent.teamMember)
        parts.append(*m_agent.teamMember);
    if (const auto project = projectName(m_agent))
        parts.append(*project);
    parts.append(title(m_agent.status));
    if (m_waitStart && m_waitStart->isValid())
        parts.append(spokenElapsed(*m_waitStart, now()));
    // hint() would give the short form made for the eye, so the ready state is spoken from its
    // start time instead. Without a valid time hint() still says that the turn is done.
    if (m_agent.status == AgentStatus::ready && m_agent.statusSince && m_agent.statusSince->isValid())
        parts.append(tr("turn done · %1").arg(spokenElapsed(*m_agent.statusSince, now())));
    else if (const auto h = hint())
        parts.append(*h);
    // Only the line layout draws the CPU and RAM columns, so only there are they spoken.
    if (m_role == AgentRole::line) {
        const auto& cpu = m_agent.cpuPercent;
        QString cpuSpoken = QStringLiteral("—");
        // cpuText() serves as the test for a usable figure, so the value is read only when there
        // is one. Below 10 it is spoken with one decimal: 3.4 is drawn as 3% but spoken as 3.4%.
        if (cpuText(cpu))
            cpuSpoken = Formatters::fixed(*cpu, *cpu >= 10 ? 0 : 1) + u'%';
        parts.append(QStringLiteral("CPU ") + cpuSpoken);
        QString ram = QStringLiteral("—");
        if (m_agent.memoryBytes)
            ram = *m_agent.memoryBytes == 0
                ? QStringLiteral("0 KB")
                : QLocale().formattedDataSize(qint64(*m_agent.memoryBytes), 0, QLocale::DataSizeTraditionalFormat);
        parts.append(QStringLiteral("RAM ") + ram);
    }
    if (const auto s = state(); s && s->kind == KillState::Kind::Failed)
        parts.append(s->text);
    return parts.join(QStringLiteral(", "));
}

RowAccessibility AgentRowView::accessibility() const
{
    RowAccessibility a;
    a.contain = m_role == AgentRole::lead;
    a.label = accessibilityLabel();
    a.isSelected = m_isSelected;
    // The actions may be kept longer than the row lives, so they hold it weakly and do nothing
    // once it is gone. The cast is needed because this method is const and the operations are not.
    QPointer<AgentRowView> self(const_cast<AgentRowView*>(this));
    auto run = [self](void (AgentRowView::*op)()) {
        return [self, op] {
            if (self)
                (self->*op)();
        };
    };
    if (m_agent.terminal) {
        a.open = run(&AgentRowView::openTerminal);
        a.actions.append({tr("Open terminal (%1)").arg(m_agent.terminal->appName()), run(&AgentRowView::openTerminal)});
    }
    // An action that cannot be used is left out here, while menuEntries() keeps Pause and Stop and
    // disables them.
    if (m_agent.status == AgentStatus::paused)
        a.actions.append({tr("Resume the child processes"), run(&AgentRowView::resume)});
    else if (m_agent.childCount > 0)
        a.actions.append({tr("Pause the child processes"), run(&AgentRowView::pause)});
    const auto s = state();
    // Stop is offered with no stop under way and again after a failed one. While the agent is
    // being terminated neither Stop nor Force is in the list.
    if (!s || s->kind == KillState::Kind::Failed)
        a.actions.append({tr("Stop the agent and all its child processes"), run(&AgentRowView::askToStop)});
    else if (s->kind == KillState::Kind::NeedsForce)
        a.actions.append({tr("Force"), run(&AgentRowView::forceStop)});
    if (s && s->kind == KillState::Kind::Failed)
        a.actions.append({tr("Dismiss the error"), run(&AgentRowView::dismissError)});
    return a;
}

// Builds the entries from the state at this moment. Pause stays in the list but is disabled
// without child processes, as is Stop during a termination, so that the user sees that they exist.
QList<AgentRowView::MenuEntry> AgentRowView::menuEntries() const
{
    QList<MenuEntry> entries;
    QPointer<AgentRowView> self(const_cast<AgentRowView*>(this));
    auto run = [self](void (AgentRowView::*op)()) {
        return [self, op] {
            if (self)
                (self->*op)();
        };
    };
    if (m_agent.terminal)
        entries.append(
            {tr("Open terminal (%1)").arg(m_agent.terminal->appName()), true, run(&AgentRowView::openTerminal)});
    if (m_agent.status == AgentStatus::paused)
        entries.append({tr("Resume"), true, run(&AgentRowView::resume)});
    else
        entries.append({tr("Pause"), m_agent.childCount > 0, run(&AgentRowView::pause)});
    const auto s = state();
    if (s && s->kind == KillState::Kind::NeedsForce)
        entries.append({tr("Force"), true, run(&AgentRowView::forceStop)});
    else
        entries.append({tr("Stop…"), !(s && s->kind == KillState::Kind::Terminating), run(&AgentRowView::askToStop)});
    // An entry made without values is the separator; contextMenuEvent() recognises it by
    // isSeparator().
    entries.append(MenuEntry {});
    entries.append({tr("Copy PID"), true, run(&AgentRowView::copyPid)});
    if (m_agent.cwd) {
        // Copied into the actions below, so they keep to the folder the menu was opened for,
        // whatever setEntry() stores in the meantime, and do not need the row.
        const QString folder = *m_agent.cwd;
        // The settings pointer may be null; the editor is then looked up without a stored choice.
        if (const auto editor = EditorLauncher::preferred(m_settings ? m_settings->editorBundleID() : std::nullopt)) {
            entries.append({tr("Open in %1").arg(editor->name), true, [folder, editor = *editor] {
                                // Only a folder that still exists is handed to the editor.
                                if (QFileInfo(folder).isDir())
                                    EditorLauncher::open(folder, editor);
                            }});
        }
        entries.append({tr("Show in file manager"), true, [folder] { FileManager::showFolder(folder); }});
    }
    return entries;
}

// ---- Operations ---------------------------------------------------------

void AgentRowView::openTerminal()
{
    // A click anywhere on the row ends here too, so a row without a terminal has to pass quietly.
    if (!m_agent.terminal)
        return;
    m_monitor.jumpToTerminal(m_agent);
}

void AgentRowView::pause()
{
    m_monitor.pause(m_agent);
}

void AgentRowView::resume()
{
    m_monitor.resume(m_agent);
}

void AgentRowView::forceStop()
{
    // Only the process that received SIGTERM is offered a forced stop.
    const auto s = state();
    // The state is asked again at the moment of the click, since a menu entry made earlier can
    // outlast the state it was made for.
    if (!s || s->kind != KillState::Kind::NeedsForce)
        return;
    m_monitor.stop(m_agent, true);
}

// Stops nothing itself: it hands the agent and a preview of the stop to requestStop, and the
// receiver decides what follows. Without a receiver nothing happens. A stop already under way is
// not asked for a second time.
void AgentRowView::askToStop()
{
    const auto s = state();
    if (s && s->kind == KillState::Kind::Terminating)
        return;
    if (requestStop)
        requestStop(PendingAgentStop {m_agent, m_monitor.stopPreview(m_agent)});
}

void AgentRowView::copyPid()
{
    QApplication::clipboard()->setText(QString::number(m_agent.pid), QClipboard::Clipboard);
}

void AgentRowView::dismissError()
{
    m_monitor.dismissAgentError(m_agent.member());
}

// ---- Views --------------------------------------------------------------

QWidget* AgentRowView::nameLabel(const QFont& font)
{
    QBoxLayout* layout = nullptr;
    QWidget* widget = row(layout, 4);
    auto* name = text(m_agent.kind.displayName(), font, Palette::ink);
    name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(name, 0, Qt::AlignVCenter);
    if (m_agent.teamMember) {
        auto* member = text(*m_agent.teamMember, Typography::small(), Palette::ink2);
        // With its size hint ignored, a long member name cannot widen the row. It may shrink to 24
        // pt, or to its full width if that is less, so that a short name is not given more than it
        // needs.
        member->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        member->setMinimumWidth(std::min(member->sizeHint().width(), 24));
        layout->addWidget(member, 1, Qt::AlignVCenter);
    }
    return widget;
}

// Returns null without a valid start, and the callers then add nothing.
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

// Makes either Resume or Pause from the status at this moment. The button does not follow later
// changes: a new status makes the agent differ in setEntry(), and the row is rebuilt with the
// other button.
QWidget* AgentRowView::makePauseButton(bool compact)
{
    const PanelButtonStyle style {
        compact ? PanelButtonStyle::Kind::compact : PanelButtonStyle::Kind::secondary, {}, {}};
    PanelButton* button = nullptr;
    const bool paused = m_agent.status == AgentStatus::paused;
    if (compact)
        button = new SymbolButton(
            paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"), Typography::glyph(), style);
    else
        button = new PanelButton(paused ? tr("Resume") : tr("Pause"), style);
    if (paused) {
        button->setHelp(tr("Resume the child processes"));
        connect(button, &QAbstractButton::clicked, this, &AgentRowView::resume);
    } else {
        button->setHelp(pauseHelp());
        // Only Pause depends on the child count. Resume stays enabled, so a paused agent can be
        // continued even when no children are counted.
        button->setEnabled(m_agent.childCount > 0);
        connect(button, &QAbstractButton::clicked, this, &AgentRowView::pause);
    }
    m_pauseButton = button;
    return button;
}

// One place in the row with three faces: a red Force button after an unanswered SIGTERM, a spinner
// while the agent terminates, and Stop otherwise. A failed stop falls under the last, so it can be
// tried again while the error line tells what went wrong. refresh() rebuilds the row when the
// state changes, so the control itself need not watch it.
QWidget* AgentRowView::makeStopControl(bool compact)
{
    const auto s = state();
    QWidget* control = nullptr;
    if (s && s->kind == KillState::Kind::NeedsForce) {
        auto* button = new PanelButton(tr("Force"), {PanelButtonStyle::Kind::compact, Palette::red, {}});
        button->setHelp(tr("Still running after SIGTERM — send SIGKILL"));
        connect(button, &QAbstractButton::clicked, this, &AgentRowView::forceStop);
        control = button;
    } else if (s && s->kind == KillState::Kind::Terminating) {
        control = new Spinner;
    } else {
        PanelButton* button = compact ? static_cast<PanelButton*>(new SymbolButton(QStringLiteral("xmark"),
                                  Typography::glyphBold(), {PanelButtonStyle::Kind::compact, Palette::stop, {}}))
                                      : new PanelButton(tr("Stop"), {PanelButtonStyle::Kind::secondary, {}, {}});
        button->setHelp(tr("Stop the agent and all its child processes"));
        connect(button, &QAbstractButton::clicked, this, &AgentRowView::askToStop);
        control = button;
    }
    m_stopControl = control;
    return control;
}

QWidget* AgentRowView::makeRowActions()
{
    QBoxLayout* layout = nullptr;
    QWidget* widget = row(layout, 4);
    auto* open = new SymbolButton(
        QStringLiteral("arrow.up.forward"), Typography::glyph(), {PanelButtonStyle::Kind::compact, {}, {}}, tr("Open"));
    open->setHelp(jumpHelp());
    open->setAccessibleName(tr("Open"));
    // The button stays without a terminal, but disabled, and jumpHelp() then gives the reason.
    open->setEnabled(m_agent.terminal.has_value());
    connect(open, &QAbstractButton::clicked, this, &AgentRowView::openTerminal);
    m_openButton = open;
    layout->addWidget(open, 0, Qt::AlignVCenter);
    layout->addWidget(makePauseButton(true), 0, Qt::AlignVCenter);
    layout->addWidget(makeStopControl(true), 0, Qt::AlignVCenter);
    return widget;
}

QWidget* AgentRowView::makeErrorLine()
{
    const auto s = state();
    // Null unless the last stop failed, so the layouts can ask without testing the state
    // themselves.
    if (!s || s->kind != KillState::Kind::Failed)
        return nullptr;
    // Capturing the plain pointer is enough, since the line is a descendant of the row and is
    // destroyed with it.
    auto* line = new ErrorLine(s->text, [this] { dismissError(); });
    m_errorLine = line;
    return line;
}

QWidget* AgentRowView::swapOnHover(QWidget* resting)
{
    // The resting content and the actions share one place at the trailing
    // edge; the one not shown keeps its room.
    auto* area = new QWidget;
    area->setAttribute(Qt::WA_TranslucentBackground);
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    m_resting = resting;
    m_actions = makeRowActions();
    for (QWidget* w : {m_resting, m_actions}) {
        QSizePolicy policy = w->sizePolicy();
        // A hidden widget normally gives up its room. With its size retained, the area is as wide
        // as the wider of the two, and the names beside it do not jump when the pointer enters.
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
        // Both go into the same cell, one over the other; updateSwap() lets one of them show at a
        // time.
        grid->addWidget(w, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
    return area;
}

bool AgentRowView::showsActions() const
{
    // During a stop the actions stay up without the pointer, because the spinner and the Force
    // button are among them and would otherwise be hidden.
    const auto s = state();
    if (s && (s->kind == KillState::Kind::Terminating || s->kind == KillState::Kind::NeedsForce))
        return true;
    return m_isHovering;
}

void AgentRowView::updateSwap()
{
    // The lead layout has no such pair: after rebuild() both pointers are null there and its
    // buttons stay visible.
    if (!m_actions || !m_resting)
        return;
    const bool show = showsActions();
    m_actions->setVisible(show);
    m_resting->setVisible(!show);
}

void AgentRowView::setHovering(bool hovering)
{
    if (hovering == m_isHovering)
        return;
    m_isHovering = hovering;
    updateSwap();
    // Needed besides the swap, because paintEvent() draws the hover colour of the line layout.
    update();
}

// Stacks name and waiting time, question, place, buttons and error. What is not known is left out,
// so the height of the card varies with the agent. There is no swap on hover: the actions have a
// row of their own.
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
    if (const auto where = place(m_agent, home)) {
        auto* meta = text(*where, Typography::meta(), Palette::amberInk);
        column->addWidget(meta);
    }
    QBoxLayout* actions = nullptr;
    QWidget* actionRow = row(actions, 6);
    auto* open
        = new PanelButton(tr("Open terminal") + QStringLiteral("  ⏎"), {PanelButtonStyle::Kind::primary, {}, {}});
    open->setFillsWidth(true);
    open->setHelp(jumpHelp());
    // Keeps the return sign in the button's text from being read aloud.
    open->setAccessibleName(tr("Open terminal"));
    open->setEnabled(m_agent.terminal.has_value());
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
    // This layout fixes the dot's colour and title to waiting, while buildLine() takes them from
    // the agent's status.
    line->addWidget(new StatusDot(Palette::amber, false, 7, title(AgentStatus::waiting)), 0, Qt::AlignVCenter);
    QBoxLayout* names = nullptr;
    QWidget* nameBox = row(names, 6);
    names->addWidget(nameLabel(Typography::name()));
    if (const auto project = projectName(m_agent)) {
        auto* label = text(*project, Typography::meta(), Palette::amberInk);
        // The project name takes the width that is left and, with its size hint ignored, is the
        // one to shrink when room is short.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        names->addWidget(label, 1);
    }
    line->addWidget(nameBox, 1, Qt::AlignVCenter);
    line->addSpacing(4);
    QBoxLayout* rest = nullptr;
    QWidget* resting = row(rest, 8);
    if (QWidget* wait = waitLabel(Typography::metaBold()))
        rest->addWidget(wait, 0, Qt::AlignVCenter);
    // Drawn only while the agent has a terminal; it keeps its place without one.
    auto* arrow = new GlyphView(QStringLiteral("arrow.up.forward"), Typography::glyphLarge(), Palette::muted);
    // The waiting time beside it therefore stands in the same place with and without a terminal.
    arrow->setVisibleGlyph(m_agent.terminal.has_value());
    rest->addWidget(arrow, 0, Qt::AlignVCenter);
    line->addWidget(swapOnHover(resting), 0, Qt::AlignVCenter);
    column->addWidget(top);
    // The error goes below the line of fixed height, so the row grows by it instead of squeezing
    // the line. The side padding of 10 is that of the line above.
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
    // Shared by the line and the error below it, so that both begin at the same edge.
    const int left = m_indented ? 30 : 12;
    QBoxLayout* line = nullptr;
    QWidget* top = row(line, 8);
    top->setFixedHeight(28);
    line->setContentsMargins(left, 0, 12, 0);
    auto* dot = new StatusDot(m_agent.status, 7);
    dot->setToolTip(DisplayText::tooltip(statusHelp()));
    line->addWidget(dot, 0, Qt::AlignVCenter);
    QBoxLayout* names = nullptr;
    QWidget* nameBox = row(names, 6);
    names->addWidget(nameLabel(Typography::name()));
    // An indented row leaves out the project name and has the room for its hint.
    if (!m_indented) {
        if (const auto project = projectName(m_agent)) {
            auto* label = text(*project, Typography::meta(), Palette::muted);
            label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            // The name may shrink to 30 pt, or to its full width if it is shorter than that.
            label->setMinimumWidth(std::min(label->sizeHint().width(), 30));
            names->addWidget(label, 0);
        }
    }
    // The hint, or an empty stretch in its place, takes the spare width. One of the two is needed
    // to hold the names at the left.
    if (const auto h = hint()) {
        auto* label = text(*h, Typography::small(), Palette::faint);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        names->addWidget(label, 1);
    } else {
        names->addStretch(1);
    }
    line->addWidget(nameBox, 1, Qt::AlignVCenter);
    line->addSpacing(4);
    // At rest the CPU and RAM figures stand at the right edge; on hover the buttons take their
    // place.
    line->addWidget(swapOnHover(columns(m_agent)), 0, Qt::AlignVCenter);
    column->addWidget(top);
    if (QWidget* error = makeErrorLine()) {
        auto* pad = new QWidget;
        auto* padLayout = new QVBoxLayout(pad);
        padLayout->setContentsMargins(left, 0, 12, 6);
        padLayout->addWidget(error);
        column->addWidget(pad);
    }
}

// Throws the content away and builds it anew from the stored entry, then records what was drawn
// for refresh() to compare with. Widgets found through the member pointers are valid only until
// the next call.
void AgentRowView::rebuild()
{
    // The old content goes from the event loop: the click that changed the
    // row (Force, Stop) may still be on its way through one of its buttons.
    if (m_content) {
        m_content->hide();
        // deleteLater() leaves the old content alive until the event loop runs again, so it is
        // hidden and taken out of the layout now; otherwise it would share the room with the new
        // one.
        layout()->removeWidget(m_content);
        m_content->deleteLater();
    }
    // These point into the old content. They are cleared before a builder runs because a layout
    // sets only those it uses: the lead sets no m_resting, and updateSwap() would otherwise reach
    // for a deleted widget.
    m_resting = m_actions = m_errorLine = m_openButton = m_pauseButton = m_stopControl = nullptr;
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
    // paintEvent() insets the frame by the same figures; the two must change together, or the
    // content no longer sits inside the painted card.
    const int side = m_role == AgentRole::line ? 0 : 8;
    outer->setContentsMargins(side, 0, side, 0);
    outer->addWidget(m_content);
    m_content->show();
    m_shownState = state();
    m_shownWait = waited().value_or(QString());
    m_built = true;
    setToolTip(DisplayText::tooltip(tooltipText()));
    setCursor(m_agent.terminal ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // The new widgets have to take over the present hover state: the pointer may already rest on
    // the row, and then no further enter event arrives.
    updateSwap();
    updateAccessibility();
    update();
}

void AgentRowView::updateAccessibility()
{
    RowAccessibility::apply(this, accessibility());
    if (m_resting) {
        // Hidden figures are not read while the actions show.
        m_resting->setAccessibleName(showsActions() ? QString() : m_resting->accessibleName());
    }
}

// Paints the background beneath the child widgets: a rounded, outlined card for lead and waiting,
// a plain strip for a line. The selection bar is drawn last so that it lies over fill and border.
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
        // Selection wins over hover, so a selected line does not change colour under the pointer.
        fill = m_isSelected ? Palette::selection.resolve(this)
            : m_isHovering  ? Palette::hover.resolve(this)
                            : QColor(Qt::transparent);
        border = Qt::transparent;
        break;
    }
    const QPainterPath shape = Shapes::continuousRect(frame, radius);
    painter.fillPath(shape, fill);
    // A line has a transparent border and skips this. The radius shrinks by half the width of the
    // pen, from 10 to 9.5 or from 6 to 5.5, so that the stroke runs parallel to the edge of the
    // fill.
    if (border.alpha() > 0) {
        painter.setPen(QPen(border, 1));
        painter.drawPath(Shapes::continuousRect(Shapes::strokeInside(frame, 1), std::max(0.0, radius - 0.5)));
    }
    if (m_isSelected) {
        // Clipping lets the 2 pt bar follow the rounded corners of a card. Nothing is drawn after
        // it, so the clip is not taken back.
        painter.setClipPath(shape);
        painter.fillRect(QRectF(frame.left(), frame.top(), 2, frame.height()), Palette::ink.resolve(this));
    }
}

void AgentRowView::mousePressEvent(QMouseEvent* event)
{
    // Remembers that a left press began here; a press with another button clears the mark.
    // Accepting the event brings the matching release to this row.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void AgentRowView::mouseReleaseEvent(QMouseEvent* event)
{
    // A click needs both the left press and the release on the row, so dragging off it before
    // letting go cancels.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (!click)
        return;
    // Listeners are told before the terminal opens. A directly connected one must not delete the
    // row, since openTerminal() still runs on it.
    Q_EMIT clicked();
    openTerminal();
}

void AgentRowView::contextMenuEvent(QContextMenuEvent* event)
{
    // Shown without a nested event loop: the row may be redrawn or removed
    // by a refresh while the menu is open, and its entries hold the row weakly.
    auto* menu = new QMenu(this);
    // popup() returns at once, so the menu cannot be deleted at the end of this method and deletes
    // itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const MenuEntry& entry : menuEntries()) {
        if (entry.isSeparator()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(entry.text);
        action->setEnabled(entry.enabled);
        // With the menu as context the connection ends together with it. The action runs whatever
        // the entry captured, not the event handled here.
        QObject::connect(action, &QAction::triggered, menu, entry.action);
    }
    menu->popup(event->globalPos());
}

void AgentRowView::enterEvent(QEnterEvent* event)
{
    // Besides swapping figures and buttons this redraws the row, so entering and leaving must both
    // go through setHovering().
    setHovering(true);
    QWidget::enterEvent(event);
}

void AgentRowView::leaveEvent(QEvent* event)
{
    setHovering(false);
    QWidget::leaveEvent(event);
}

} // namespace pomarel
