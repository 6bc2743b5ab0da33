/*
 * Builds the row's compact and full buttons, its stop control, its error line and its context
 * menu, and carries out what they trigger. Each control takes its form from the agent's status and
 * stop state at the moment it is made, so a change in either needs a new control. Buttons and menu
 * entries lead to the same operations, which hand the agent to the monitor. An ordinary stop goes
 * out through `requestStop` instead, and only `forceStop` calls the monitor's stop directly. Both
 * stop operations read the state again, since it may have moved on while a button or menu was
 * showing.
 */
#include "UI/agents/AgentRowView.h"

#include "Platform/FileManager.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Ports/EditorLauncher.h"
#include "Services/Monitor/PortMonitor.h"
#include "UI/agents/AgentRowParts.h"
#include "UI/kit/AccessibleRole.h"
#include "UI/kit/DisplayText.h"
#include "UI/kit/MenuTheme.h"
#include "UI/kit/PanelButton.h"
#include "UI/kit/Shapes.h"
#include "UI/kit/Symbol.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <cmath>

namespace pomarel {

using namespace AgentRowParts;

namespace {

// A compact button showing a symbol (or a short text), drawn as the compact
// PanelButtonStyle in a 22 pt hit area.
class SymbolButton : public PanelButton {
public:
    // `font` sizes only the symbol; the label is measured and drawn in the style's own font.
    SymbolButton(const QString& symbol, const QFont& font, PanelButtonStyle style, const QString& label = {})
        : PanelButton(label, style)
        , m_symbol(symbol)
        , m_font(font)
    { }
    QSize sizeHint() const override
    {
        // Symbol, a gap of 2 before any label, and the inset on both sides, rounded up so that no
        // fraction is cut off. With an inset of 5, a symbol 9.4 wide needs 19.4, so 20, which is
        // raised to 22; a label 24 wide makes it 45.4, so 46.
        const QSizeF s = Symbol::size(m_symbol, m_font);
        const QFontMetricsF fm(style().font());
        const qreal textWidth = text().isEmpty() ? 0 : 2 + fm.horizontalAdvance(text());
        return {std::max(22, int(std::ceil(s.width() + textWidth + 2 * style().horizontalInset()))), 22};
    }
    // The same as the preferred size, so a tight layout cannot squeeze the button below its
    // content.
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
        // The same sum as in `sizeHint`, but neither rounded nor raised to 22: the drawn shape may
        // be smaller than the widget, and the margin around it still takes clicks. Keep the two
        // sums alike, or the content no longer fits its shape.
        const qreal w = s.width() + textWidth + 2 * style().horizontalInset();
        const qreal h = std::max(s.height(), fm.height()) + 2 * style().verticalInset();
        const QRectF shape((width() - w) / 2, (height() - h) / 2, w, h);
        const QPainterPath path = Shapes::continuousRect(shape, 6);
        painter.fillPath(path, style().background().resolve(this));
        // The hover tint lies over the background and under the ink, and grows stronger with the
        // hover value.
        if (const qreal veil = activeHover(); veil > 0)
            painter.fillPath(path, scaledAlpha(Palette::hover.resolve(this), veil));
        const QColor ink = style().textColor().resolve(this);
        qreal x = shape.left() + style().horizontalInset();
        Symbol::draw(painter, m_symbol, QRectF(QPointF(x, (height() - s.height()) / 2), s), m_font, ink);
        if (!text().isEmpty()) {
            x += s.width() + 2;
            painter.setFont(style().font());
            painter.setPen(ink);
            // The extra unit of width keeps rounding from clipping the last letter.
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
        // The same 22 as the compact buttons, so the row keeps its height when the spinner takes
        // the place of Stop.
        setFixedSize(22, 22);
        setAttribute(Qt::WA_TranslucentBackground);
        setAccessibleName(QCoreApplication::translate("AgentRowView", "Stopping"));
        m_timer.setInterval(80);
        // Eight steps of 80 ms make a full turn in 640 ms.
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_step = (m_step + 1) % 8;
            update();
        });
        // Without the timer the spinner stays a still figure at step 0. The setting is read only
        // here, so a spinner already made does not follow a later change.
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
            // Adding 8 keeps the remainder from going negative. At step 5, spoke 2 gives (2 - 5 +
            // 8) % 8 = 5, a fade of 0.625 and so an opacity of about 0.53; spoke 5 gives 0 and is
            // drawn at full strength.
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
    // A short message takes only the height it needs; a longer one is held to two lines, so it
    // cannot stretch the row.
    int heightForWidth(int width) const override
    {
        // At most two lines.
        return std::min(ThemeLabel::heightForWidth(width), int(std::ceil(2 * QFontMetricsF(font()).height())));
    }

protected:
    // Accepting the press brings the release here as well, and keeps the row underneath from
    // taking it as a click that opens the terminal.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        event->accept();
        // Counts only if the left button is let go inside the line, so dragging off before release
        // cancels the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_dismiss)
            m_dismiss();
    }

private:
    std::function<void()> m_dismiss;
};

} // namespace

// The entries are a snapshot: their texts and enabled states are settled now, while their actions
// run later, perhaps after the agent has changed.
QList<AgentRowView::MenuEntry> AgentRowView::menuEntries() const
{
    QList<MenuEntry> entries;
    // The operations are not const although building the list is, hence the cast. The weak pointer
    // makes an entry chosen after the row is gone do nothing.
    QPointer<AgentRowView> self(const_cast<AgentRowView*>(this));
    auto run = [self](void (AgentRowView::*op)()) {
        return [self, op] {
            if (self)
                (self->*op)();
        };
    };
    if (m_agent.terminal())
        entries.append(
            {tr("Open terminal (%1)").arg(DisplayText::menuItem(m_agent.terminal()->appName())), true,
                run(&AgentRowView::openTerminal)});
    // Resume is offered even without child processes, so a paused agent can always be released;
    // Pause needs at least one child to act on.
    if (m_agent.status == AgentStatus::paused)
        entries.append({tr("Resume"), true, run(&AgentRowView::resume)});
    else
        entries.append({tr("Pause"), m_agent.childCount > 0, run(&AgentRowView::pause)});
    // Force takes the place of Stop once a stop needs it. While a stop is under way Stop is shown
    // but disabled; with no state, or after a failure, it is enabled, so a failed stop can be
    // tried again.
    const auto s = state();
    if (s && s->kind == KillState::Kind::NeedsForce)
        entries.append({tr("Force"), true, run(&AgentRowView::forceStop)});
    else
        entries.append({tr("Stop…"), !(s && s->kind == KillState::Kind::Terminating), run(&AgentRowView::askToStop)});
    // An entry without text, which `showMenu` turns into a separator.
    entries.append(MenuEntry {});
    entries.append({tr("Copy PID"), true, run(&AgentRowView::copyPid)});
    if (m_agent.cwd()) {
        // Copied into the actions below, which therefore need no row and keep to the folder the
        // menu was opened for.
        const QString folder = *m_agent.cwd();
        if (const auto editor = EditorLauncher::preferred(m_settings ? m_settings->editorBundleID() : std::nullopt)) {
            entries.append({tr("Open in %1").arg(DisplayText::menuItem(editor->name)), true, [folder, editor = *editor] {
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
    if (!m_agent.terminal())
        return;
    m_monitor.jumpToTerminal(m_agent);
}

void AgentRowView::pause()
{
    // Nothing is returned to look at, so `acted` follows whatever came of the request; `resume`
    // does the same.
    m_monitor.pause(m_agent);
    Q_EMIT acted();
}

void AgentRowView::resume()
{
    m_monitor.resume(m_agent);
    Q_EMIT acted();
}

void AgentRowView::forceStop()
{
    // Only the process that received SIGTERM is offered a forced stop.
    const auto s = state();
    // A button or menu entry made under an earlier state can still lead here. Without this check
    // it could force a stop with no confirmation, as this path does not go through `requestStop`.
    if (!s || s->kind != KillState::Kind::NeedsForce)
        return;
    m_monitor.stop(m_agent, true);
}

void AgentRowView::askToStop()
{
    const auto s = state();
    // A stop already under way is not asked for twice.
    if (s && s->kind == KillState::Kind::Terminating)
        return;
    // Nothing is stopped here: the agent and a preview of the stop go to the handler, and without
    // a handler the call has no effect.
    if (requestStop)
        requestStop(PendingAgentStop {m_agent, m_monitor.stopPreview(m_agent)});
}

void AgentRowView::copyPid()
{
    QApplication::clipboard()->setText(QString::number(m_agent.pid), QClipboard::Clipboard);
}

void AgentRowView::dismissError()
{
    // Unlike the other operations, this one names the agent by its `member()` rather than passing
    // the whole entry.
    m_monitor.dismissAgentError(m_agent.member());
}

// Made without a parent, like the other controls here: the caller must put it in a layout, which
// gives it an owner.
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
        // The same test as in `pauseHelp`, so a disabled button tells why in its tooltip.
        button->setEnabled(m_agent.childCount > 0);
        connect(button, &QAbstractButton::clicked, this, &AgentRowView::pause);
    }
    // Named by what it does; why it cannot, when it cannot, is its
    // description (the help).
    button->setAccessibleName(paused ? tr("Resume") : tr("Pause"));
    // Reads the tooltip back, so it must come after `setHelp`.
    button->setAccessibleDescription(AccessibleRole::plainText(button->toolTip()));
    m_pauseButton = button;
    return button;
}

// One of three controls by stop state: a red Force button, which is compact whatever `compact`
// says; a spinner, which cannot be clicked; or Stop, also after a failure.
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
    // Disabled rather than left out, as the menu does it; `jumpHelp` then says that no terminal
    // was found.
    open->setEnabled(m_agent.terminal().has_value());
    connect(open, &QAbstractButton::clicked, this, &AgentRowView::openTerminal);
    m_openButton = open;
    layout->addWidget(open, 0, Qt::AlignVCenter);
    layout->addWidget(makePauseButton(true), 0, Qt::AlignVCenter);
    layout->addWidget(makeStopControl(true), 0, Qt::AlignVCenter);
    return widget;
}

// Null unless the last stop or jump failed, so the caller must check. `m_errorLine` is not touched
// in that case: clearing an old pointer is up to the caller.
QWidget* AgentRowView::makeErrorLine()
{
    const auto s = state();
    if (!s || s->kind != KillState::Kind::Failed)
        return nullptr;
    // Holds a plain `this`, so the line must not outlive the row.
    auto* line = new ErrorLine(s->text, [this] { dismissError(); });
    m_errorLine = line;
    return line;
}

void AgentRowView::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
    showMenu(event->globalPos(), event->reason() == QContextMenuEvent::Keyboard);
}

void AgentRowView::showMenu(const QPoint& at, bool fromKeyboard)
{
    // Shown without a nested event loop: the row may be redrawn or removed
    // by a refresh while the menu is open, and its entries hold the row weakly.
    auto* menu = new QMenu(this);
    // The menu deletes itself once closed; if the row goes first, the menu goes with it as its
    // child.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    MenuTheme::apply(menu, this);
    for (const MenuEntry& entry : menuEntries()) {
        if (entry.isSeparator()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(entry.text);
        action->setEnabled(entry.enabled);
        // The connection keeps its own copy of the action, so it outlasts the temporary list, and
        // it ends with the menu.
        QObject::connect(action, &QAction::triggered, menu, entry.action);
    }
    // Returns while the menu is still open, so code added after this cannot count on a choice
    // having been made.
    MenuTheme::popup(menu, at, fromKeyboard);
}

} // namespace pomarel
