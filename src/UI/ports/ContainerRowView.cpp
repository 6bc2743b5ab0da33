/*
 * Shows one container and sends restart and stop commands for it to the monitor. What the row
 * shows is derived in refresh() from three inputs: the container, the monitor's state for its id
 * and the hover flag. The constructor, setContainer(), setHovering() and the monitor's
 * containerStatesChanged signal all end there, so a new input needs to end there too. A command
 * leaves through perform() and comes back as a state, which swaps the buttons for the spinner or
 * fills the error line.
 */
#include "UI/ports/ContainerRowView.h"

#include "Services/Monitor/PortMonitor.h"
#include "UI/kit/DisplayText.h"
#include "UI/kit/MiniSpinner.h"
#include "UI/kit/MotionValue.h"
#include "UI/kit/PointerHover.h"
#include "UI/kit/RowAccessibility.h"
#include "UI/kit/StatusDot.h"
#include "UI/kit/SymbolButton.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace pomarel {

ContainerRowView::ContainerRowView(
    PortMonitor& monitor, const Container& container, std::function<void(Confirmation)> confirm, QWidget* parent)
    : QWidget(parent)
    , m_monitor(&monitor)
    , m_container(container)
    , m_confirm(std::move(confirm))
    , m_hover(new MotionValue(0, this))
    , m_dot(new QWidget)
    , m_name(new ThemeLabel({}, Typography::name(), Palette::ink))
    , m_project(new ThemeLabel({}, Typography::meta(), Palette::muted))
    , m_details(new ThemeLabel({}, Typography::meta(), Palette::muted))
    , m_error(new ThemeLabel({}, Typography::small(), Palette::red))
    , m_buttons(new QWidget)
    , m_restart(new SymbolButton(QStringLiteral("arrow.clockwise"), QString(),
          {PanelButtonStyle::Kind::compact, std::nullopt, std::nullopt}, Typography::glyphBold()))
    , m_stop(new SymbolButton(QStringLiteral("xmark"), QString(),
          {PanelButtonStyle::Kind::compact, Palette::stop, std::nullopt}, Typography::glyphBold()))
    , m_spinner(new MiniSpinner(tr("Stopping")))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(8);
    // The green dot stands at the end of a 56 pt frame, under the port
    // column, level with the name.
    m_dot->setFixedSize(56, QFontMetrics(Typography::name()).height());
    auto* dot = new QHBoxLayout(m_dot);
    dot->setContentsMargins(0, 0, 0, 0);
    dot->addStretch(1);
    dot->addWidget(new StatusDot(Palette::green, false, 6), 0, Qt::AlignVCenter);
    row->addWidget(m_dot, 0, Qt::AlignTop);

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    m_name->setFixedToIdeal(true);
    m_project->setFixedToIdeal(true);
    first->addWidget(m_name, 0, Qt::AlignVCenter);
    first->addWidget(m_project, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, so the project stays beside the name instead of drifting
    // to the right.
    first->addStretch(1);
    text->addLayout(first);
    text->addWidget(m_details);
    m_error->setToolTip(DisplayText::tooltip(tr("Click to dismiss")));
    m_error->setWrapping(true);
    m_error->installEventFilter(this);
    text->addWidget(m_error);
    row->addLayout(text, 1);
    row->addSpacing(4);

    auto* buttons = new QHBoxLayout(m_buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(4);
    m_restart->setHelp(tr("Restart container"));
    m_stop->setHelp(tr("Stop container"));
    buttons->addWidget(m_restart);
    buttons->addWidget(m_stop);
    // The buttons and the spinner share one place, reserved while hidden.
    m_actions = new QWidget;
    auto* actions = new QStackedLayout(m_actions);
    actions->addWidget(m_buttons);
    actions->addWidget(m_spinner);
    QSizePolicy keep = m_actions->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_actions->setSizePolicy(keep);
    row->addWidget(m_actions, 0, Qt::AlignVCenter);

    connect(m_restart, &QAbstractButton::clicked, this, &ContainerRowView::restart);
    connect(m_stop, &QAbstractButton::clicked, this, &ContainerRowView::askToStop);
    // The handler takes no container id: the row looks up its own state again at each signal,
    // whichever container changed.
    connect(&monitor, &PortMonitor::containerStatesChanged, this, &ContainerRowView::refresh);
    connect(m_hover, &MotionValue::changed, this, qOverload<>(&QWidget::update));
    onPointerHover(this, [this](bool hovering) { setHovering(hovering); });
    // This has to come last: refresh() reads m_actions and its stacked layout, and m_actions is
    // assigned in the body above, not in the initializer list.
    refresh();
}

void ContainerRowView::setContainer(const Container& container)
{
    // An equal container changes nothing to show, so the labels and the accessibility actions are
    // not built again.
    if (container == m_container)
        return;
    m_container = container;
    refresh();
}

std::optional<KillState> ContainerRowView::state() const
{
    // The monitor is held through a QPointer. Once it is gone the row reads as one with no command
    // running and no error.
    return m_monitor ? m_monitor->containerState(m_container.id) : std::nullopt;
}

// Leaves out what is missing, with no stray separator: an image without ports gives the image
// alone, and neither gives an empty string, which refresh() then keeps out of the spoken label.
QString ContainerRowView::details(const Container& container)
{
    QStringList ports;
    for (const Container::PortMapping& mapping : container.ports)
        ports.append(u':' + QString::number(mapping.host) + QStringLiteral("→") + QString::number(mapping.container));
    QStringList parts;
    if (!container.image.isEmpty())
        parts.append(container.image);
    if (!ports.isEmpty())
        parts.append(ports.join(u' '));
    return parts.join(QStringLiteral(" · "));
}

void ContainerRowView::restart()
{
    if (m_monitor)
        m_monitor->perform(DockerScanner::Action::restart, m_container);
}

void ContainerRowView::askToStop()
{
    Confirmation confirmation;
    confirmation.title = tr("Stop container %1?").arg(DisplayText::oneLine(m_container.name));
    confirmation.message = tr("Runs docker stop. Start it again with docker start or docker compose up.");
    // The action holds its own copy of the container and a guarded pointer to the monitor, not
    // this row. It still stops the container named in the title if setContainer() has run or the
    // row is gone when the user confirms.
    confirmation.action = [monitor = m_monitor, container = m_container] {
        if (monitor)
            monitor->perform(DockerScanner::Action::stop, container);
    };
    m_confirm(std::move(confirmation));
}

void ContainerRowView::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    m_hover->animateTo(hovering ? 1 : 0, Motion::hover);
    refresh();
}

bool ContainerRowView::actionsShown() const
{
    // Both checks are needed: while a command runs, m_actions is visible but the stack shows the
    // spinner. isVisibleTo() gives the answer relative to this row, even when the window itself is
    // hidden.
    return m_actions->isVisibleTo(this) && m_buttons->isVisibleTo(this);
}

void ContainerRowView::refresh()
{
    // Read once, so the spinner, the error line and the spoken actions below all describe the same
    // state.
    const std::optional<KillState> current = state();
    const bool terminating = current && current->kind == KillState::Kind::Terminating;
    const bool failed = current && current->kind == KillState::Kind::Failed;

    m_name->setText(m_container.name);
    m_project->setText(m_container.composeProject.value_or(QString()));
    m_project->setVisible(m_container.composeProject.has_value());
    const QString detailText = details(m_container);
    m_details->setText(detailText);
    m_dot->setToolTip(DisplayText::tooltip(m_container.status));
    m_error->setText(failed ? current->text : QString());
    m_error->setVisible(failed);
    // Hidden actions take no clicks.
    static_cast<QStackedLayout*>(m_actions->layout())->setCurrentWidget(terminating ? m_spinner : m_buttons);
    // A running command keeps this area visible without hover. A failed one does not: its buttons
    // come back with the pointer, while the error line shows either way.
    m_actions->setVisible(terminating || m_hovering);

    QStringList label {DisplayText::oneLine(m_container.name)};
    if (m_container.composeProject)
        label.append(DisplayText::oneLine(*m_container.composeProject));
    if (!detailText.isEmpty())
        label.append(DisplayText::oneLine(detailText));
    label.append(DisplayText::oneLine(m_container.status));
    if (failed)
        label.append(current->text);
    RowAccessibility accessibility;
    accessibility.label = label.join(QStringLiteral(", "));
    // Matches the spinner: while a command runs, assistive technologies are offered no second one.
    // After a failure both commands return, together with the dismissal below.
    if (!terminating) {
        accessibility.actions.append({tr("Restart container"), [this] { restart(); }});
        accessibility.actions.append({tr("Stop container"), [this] { askToStop(); }});
    }
    if (failed) {
        accessibility.actions.append({tr("Dismiss the error"), [this] {
                                          if (m_monitor)
                                              m_monitor->dismissContainerError(m_container.id);
                                      }});
    }
    RowAccessibility::apply(this, std::move(accessibility));
}

void ContainerRowView::paintEvent(QPaintEvent*)
{
    // At 0 the pointer is away and the fade is over, so the translucent background is left as it
    // is.
    if (m_hover->value() <= 0)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), scaledAlpha(Palette::hover.resolve(this), m_hover->value()));
}

bool ContainerRowView::eventFilter(QObject* watched, QEvent* event)
{
    // The release is consumed here. Without a monitor there is nothing to dismiss and the event
    // takes its usual way.
    if (watched == m_error && event->type() == QEvent::MouseButtonRelease && m_monitor) {
        m_monitor->dismissContainerError(m_container.id);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace pomarel
