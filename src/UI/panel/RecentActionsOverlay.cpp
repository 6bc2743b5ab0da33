/*
 * Builds a card that lists recent actions above a "Done" button. The constructor sets up the fixed
 * parts once, while rebuild replaces everything inside m_body, either with one line of text for an
 * empty list or with a scroll area holding one actionRow per action. forPanel ties a card to a
 * monitor and a panel: the monitor's changes come in through setActions, and closing goes out
 * through dismissRecent.
 */
#include "UI/panel/RecentActionsOverlay.h"

#include "Services/Monitor/PortMonitor.h"
#include "UI/kit/ClearScrollArea.h"
#include "UI/kit/DisplayText.h"
#include "UI/kit/OverlayTitle.h"
#include "UI/kit/Pill.h"
#include "UI/kit/RowAccessibility.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/kit/PanelButton.h"
#include "UI/panel/PanelView.h"
#include "UI/tabkit/UpdatedTime.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace pomarel {

namespace {

// Used for the time and the pid, which are set to their ideal size; the name and project may
// shrink to 24 px instead when the line is too narrow.
ThemeLabel* whole(const QString& text, const QFont& font, const DynamicColor& color)
{
    auto* label = new ThemeLabel(text, font, color);
    label->setFixedToIdeal(true);
    return label;
}

// One action: its line (time, name, pid, project, outcome) and, for a failed
// one, the reason in red.
QWidget* actionRow(const RecentAction& action)
{
    auto* row = new QWidget;
    row->setAttribute(Qt::WA_TranslucentBackground);
    auto* padding = new QVBoxLayout(row);
    padding->setContentsMargins(0, 4, 0, 4);
    padding->setSpacing(2);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    // Gathers the row's texts in the order they are shown, to be joined into one label: after the
    // time, for example, "node, 4120, shop, Stopped". A text added to the row has to be added here
    // too, or it is seen but not spoken.
    QStringList spoken;
    const QString time = UpdatedTime::clockTime(action.at);
    line->addWidget(whole(time, Typography::meta(), Palette::muted), 0, Qt::AlignVCenter);
    auto* name = new ThemeLabel(action.name, Typography::name(), Palette::ink);
    name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    name->setMinimumWidth(24);
    line->addWidget(name, 0, Qt::AlignVCenter);
    const QString pid = QString::number(action.pid);
    line->addWidget(whole(pid, Typography::meta(), Palette::faint), 0, Qt::AlignVCenter);
    spoken << time << DisplayText::oneLine(action.name) << pid;
    if (action.project) {
        auto* project = new ThemeLabel(*action.project, Typography::meta(), Palette::muted);
        project->setElideMode(Qt::ElideMiddle);
        project->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        project->setMinimumWidth(24);
        line->addWidget(project, 0, Qt::AlignVCenter);
        spoken << DisplayText::oneLine(*action.project);
    }
    line->addSpacing(4);
    // The stretch takes the spare width, so the pill sits at the right end however short the name
    // and project are.
    line->addStretch(1);
    const RecentActionsOverlay::OutcomePill pill = RecentActionsOverlay::outcomePill(action.outcome);
    line->addWidget(new Pill(pill.text, pill.tint), 0, Qt::AlignVCenter);
    spoken << pill.text;
    padding->addLayout(line);
    if (action.outcome.kind() == RecentAction::Outcome::Kind::Failed) {
        auto* message = new ThemeLabel(action.outcome.message(), Typography::small(), Palette::red);
        message->setWrapping(true);
        message->setMaximumLines(2);
        padding->addWidget(message);
        spoken << DisplayText::oneLine(action.outcome.message());
    }
    // One element for assistive technologies, saying what its texts say.
    RowAccessibility accessibility;
    accessibility.label = spoken.join(QStringLiteral(", "));
    RowAccessibility::apply(row, accessibility);
    return row;
}

} // namespace

RecentActionsOverlay::RecentActionsOverlay(
    const QList<RecentAction>& actions, std::function<void()> dismiss, QWidget* parent)
    : OverlayCard(cardWidth, true, std::move(dismiss), parent)
    , m_body(new QWidget)
    , m_done(new PanelButton(tr("Done"), PanelButtonStyle {PanelButtonStyle::Kind::secondary, {}, {}}))
{
    addContent(new OverlayTitle(tr("Recent actions")));
    m_body->setAttribute(Qt::WA_TranslucentBackground);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    addContent(m_body);
    m_done->setFillsWidth(true, 2);
    // The this-> is needed: a plain dismiss would name the constructor's parameter, which has
    // already been moved into OverlayCard.
    connect(m_done, &QAbstractButton::clicked, this, [this] { this->dismiss(); });
    addContent(m_done);
    // Set directly and not through setActions, which returns early for an equal list: with no
    // actions at the start, the "No actions yet" text would never be built.
    m_actions = actions;
    rebuild();
}

RecentActionsOverlay* RecentActionsOverlay::forPanel(PanelView& panel, PortMonitor& monitor)
{
    // The callback may run after the panel is gone; the QPointer is null then and nothing is
    // called.
    QPointer<PanelView> owner(&panel);
    auto* overlay = new RecentActionsOverlay(monitor.recentActions().entries, [owner] {
        if (owner)
            owner->dismissRecent();
    });
    // With the overlay as context, the connection ends when the overlay is destroyed, so the
    // captured pointer isn't used after that.
    connect(&monitor, &PortMonitor::recentActionsChanged, overlay,
        [overlay, &monitor] { overlay->setActions(monitor.recentActions().entries); });
    return overlay;
}

RecentActionsOverlay::OutcomePill RecentActionsOverlay::outcomePill(const RecentAction::Outcome& outcome)
{
    switch (outcome.kind()) {
    case RecentAction::Outcome::Kind::Stopped:
        return {tr("Stopped"), std::nullopt};
    case RecentAction::Outcome::Kind::StillRunning:
        return {tr("Still running"), Palette::orange};
    case RecentAction::Outcome::Kind::Failed:
        return {tr("Failed"), Palette::red};
    }
    return {};
}

void RecentActionsOverlay::setActions(const QList<RecentAction>& actions)
{
    // An unchanged list keeps its widgets, and with them the scroll position.
    if (actions == m_actions)
        return;
    m_actions = actions;
    rebuild();
}

void RecentActionsOverlay::rebuild()
{
    auto* body = static_cast<QVBoxLayout*>(m_body->layout());
    // takeAt hands over the layout item, and deleting that doesn't delete its widget, so both are
    // deleted here.
    while (QLayoutItem* item = body->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The scroll area was deleted in the loop above. The pointer must be cleared before the return
    // for an empty list, or listArea() and rows() would use a dead widget.
    m_scroll = nullptr;
    if (m_actions.isEmpty()) {
        body->addWidget(new ThemeLabel(tr("No actions yet"), Typography::body(), Palette::muted));
        return;
    }
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const RecentAction& action : std::as_const(m_actions))
        column->addWidget(actionRow(action));
    column->addStretch(1);
    auto* scroll = new ClearScrollArea;
    scroll->setContent(list);
    // As tall as its rows at the card's width, never taller than the limit:
    // beyond it, it scrolls.
    const int width = int(cardWidth) - 2 * 16;
    // A failure message can wrap, so the height depends on the width, here 340 - 2 * 16 = 308.
    // Rows 120 high give an area of 120; rows 500 high give 260 and scroll.
    const int height = column->hasHeightForWidth() ? column->totalHeightForWidth(width) : column->sizeHint().height();
    scroll->setFixedHeight(std::min(listMaxHeight, height));
    body->addWidget(scroll);
    m_scroll = scroll;
}

// Reads the rows back from the list's layout, so the order is that of m_actions. The stretch at
// the layout's end has no widget and is skipped; with no actions there is no scroll area and the
// result is empty.
QList<QWidget*> RecentActionsOverlay::rows() const
{
    QList<QWidget*> found;
    if (!m_scroll)
        return found;
    QWidget* list = static_cast<ClearScrollArea*>(m_scroll)->widget();
    for (int i = 0; i < list->layout()->count(); ++i) {
        if (QWidget* w = list->layout()->itemAt(i)->widget())
            found.append(w);
    }
    return found;
}

void RecentActionsOverlay::keyPressEvent(QKeyEvent* event)
{
    // Return is the "Done" button's key.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !isDismissed()) {
        event->accept();
        // A held key's repeats are accepted but don't click, so a Return still held down from
        // before the card came up doesn't close it.
        if (!event->isAutoRepeat())
            m_done->click();
        return;
    }
    OverlayCard::keyPressEvent(event);
}

} // namespace pomarel
