/*
 * Builds a card that lists cleanup candidates with a checkbox each and hands over the ticked ones
 * on confirmation. Ticks are held by pid in m_selected, apart from the checkboxes, so they survive
 * a rebuild of the rows. forPanel ties the card to live data: rowsChanged passes fresh candidates
 * to setCandidates, which drops the ticks of vanished rows and rebuilds if the list differs. The
 * chosen rows then go to the monitor's cleanUp.
 */
#include "UI/CleanupOverlay.h"

#include "Model/LeftoverTag.h"
#include "Model/PortColumn.h"
#include "Model/PortListPlan.h"
#include "Services/PortMonitor.h"
#include "UI/DisplayText.h"
#include "UI/Formatters.h"
#include "UI/LeftoverPill.h"
#include "UI/OverlayButtons.h"
#include "UI/OverlayTitle.h"
#include "UI/PanelButton.h"
#include "UI/PanelView.h"
#include "UI/SignalCheckbox.h"
#include "UI/Theme.h"
#include "UI/ThemeLabel.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pomarel {

namespace {

// One candidate: its ports, name with leftover pills, project and reasons,
// and memory.
QWidget* cleanupRow(const PortRow& row)
{
    auto* view = new QWidget;
    view->setAttribute(Qt::WA_TranslucentBackground);
    // The card's width less its padding and the checkbox, so the memory
    // column lines up down the list.
    view->setFixedWidth(int(CleanupOverlay::cardWidth) - 2 * 16 - int(SignalCheckbox::boxSide) - 8);
    auto* line = new QHBoxLayout(view);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* ports = new ThemeLabel(PortColumn::summary(row.ports), Typography::port(), Palette::ink);
    ports->setFixedWidth(56);
    line->addWidget(ports, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    auto* name = new ThemeLabel(row.name, Typography::name(), Palette::ink);
    title->addWidget(name, 0, Qt::AlignVCenter);
    QStringList reasons;
    // Each tag is used twice: as a pill beside the name and as a reason in the detail line. A
    // project "shop" with reasons "a" and "b" gives "shop · a, b".
    for (const LeftoverTag& tag : LeftoverTag::tags(row.flags)) {
        title->addWidget(new LeftoverPill(tag, row.startSec), 0, Qt::AlignVCenter);
        reasons.append(tag.reason);
    }
    title->addStretch(1);
    column->addLayout(title);
    QStringList detail;
    if (row.project)
        detail.append(*row.project);
    if (!reasons.isEmpty())
        detail.append(reasons.join(QStringLiteral(", ")));
    column->addWidget(new ThemeLabel(detail.join(QStringLiteral(" · ")), Typography::small(), Palette::faint));
    line->addLayout(column, 1);
    line->addSpacing(4);
    auto* memory = new ThemeLabel(Formatters::compactMemory(row.memoryBytes), Typography::meta(), Palette::ink2);
    memory->setFixedToIdeal(true);
    // rebuild copies this name onto the checkbox, so a screen reader hears the row's details
    // together with the tick.
    view->setAccessibleName(DisplayText::oneLine(row.name) + QStringLiteral(", ") + PortColumn::summary(row.ports)
        + QStringLiteral(", ") + detail.join(QStringLiteral(" · ")));
    line->addWidget(memory, 0, Qt::AlignTop);
    view->setToolTip(DisplayText::tooltip(QStringLiteral("PID ") + QString::number(row.pid)));
    return view;
}

// Decides which of the first candidates start ticked; either flag is enough. The others are listed
// but left for the user to tick.
bool isOrphan(const PortRow& row)
{
    return row.flags.contains(RowFlag::parentExited) || row.flags.contains(RowFlag::folderDeleted);
}

} // namespace

CleanupOverlay::CleanupOverlay(const QList<PortRow>& candidates, std::function<void(const QList<PortRow>&)> confirm,
    std::function<void()> dismiss, QWidget* parent)
    : OverlayCard(cardWidth, false, std::move(dismiss), parent)
    , m_candidates(candidates)
    , m_confirm(std::move(confirm))
    , m_scroll(new QScrollArea)
    , m_list(new QWidget)
    , m_listLayout(new QVBoxLayout(m_list))
{
    for (const PortRow& row : candidates) {
        if (isOrphan(row))
            m_selected.insert(row.pid);
    }
    addContent(new OverlayTitle(tr("Clean up leftover processes")));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_list->setAttribute(Qt::WA_TranslucentBackground);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    m_scroll->setWidget(m_list);
    addContent(m_scroll);
    // Must exist before rebuild(), which ends in updateButtons and uses m_buttons.
    m_buttons = new OverlayButtons(
        QString(), false, [this] { this->dismiss(); }, [this] { confirmChosen(); });
    addContent(m_buttons);
    rebuild();
}

// Both callbacks hold a QPointer and do nothing once the panel or the monitor has gone. The
// connection has the overlay as its context, so Qt drops it when the overlay is deleted.
CleanupOverlay* CleanupOverlay::forPanel(PanelView& panel, PortMonitor& monitor)
{
    QPointer<PanelView> owner(&panel);
    QPointer<PortMonitor> source(&monitor);
    auto* overlay = new CleanupOverlay(
        PortListPlan::cleanupCandidates(monitor.rows()),
        [source](const QList<PortRow>& rows) {
            if (source)
                source->cleanUp(rows);
        },
        [owner] {
            if (owner)
                owner->dismissCleanup();
        });
    connect(&monitor, &PortMonitor::rowsChanged, overlay,
        [overlay, &monitor] { overlay->setCandidates(PortListPlan::cleanupCandidates(monitor.rows())); });
    return overlay;
}

void CleanupOverlay::setCandidates(const QList<PortRow>& candidates)
{
    // An unchanged list returns early, so the checkboxes are not torn down at every rowsChanged.
    if (candidates == m_candidates)
        return;
    m_candidates = candidates;
    // Ticks of rows that left the list go with them; newcomers start unticked.
    QSet<qint32> listed;
    for (const PortRow& row : candidates)
        listed.insert(row.pid);
    // With 10 and 20 ticked and a new list of 20 and 30, only 20 stays ticked and the button reads
    // "Stop 1".
    m_selected.intersect(listed);
    rebuild();
}

// Runs from code as well as from a checkbox's toggled signal. setChecked emits toggled and so
// enters here a second time, but the box then matches already and the recursion ends.
void CleanupOverlay::setSelected(qint32 pid, bool selected)
{
    if (selected)
        m_selected.insert(pid);
    else
        m_selected.remove(pid);
    if (SignalCheckbox* box = m_checkboxes.value(pid); box && box->isChecked() != selected)
        box->setChecked(selected);
    updateButtons();
}

SignalCheckbox* CleanupOverlay::checkbox(qint32 pid) const
{
    return m_checkboxes.value(pid);
}

void CleanupOverlay::rebuild()
{
    while (QLayoutItem* item = m_listLayout->takeAt(0)) {
        // Takes the checkbox and the row inside the wrapper with it. The stretch item has no
        // widget, and deleting null does nothing.
        delete item->widget();
        delete item;
    }
    m_checkboxes.clear();
    for (const PortRow& row : m_candidates) {
        QWidget* label = cleanupRow(row);
        auto* box = new SignalCheckbox(label);
        box->setAccessibleName(label->accessibleName());
        box->setCheckable(true);
        // Set before toggled is connected, so restoring a tick does not call setSelected.
        box->setChecked(m_selected.contains(row.pid));
        connect(box, &QAbstractButton::toggled, this, [this, pid = row.pid](bool on) { setSelected(pid, on); });
        auto* padded = new QWidget;
        auto* padding = new QVBoxLayout(padded);
        padding->setContentsMargins(0, 4, 0, 4);
        padding->addWidget(box);
        m_listLayout->addWidget(padded);
        m_checkboxes.insert(row.pid, box);
    }
    m_listLayout->addStretch(1);
    m_list->adjustSize();
    // The list is as tall as its rows up to listMaxHeight; beyond that it scrolls.
    m_scroll->setFixedHeight(std::min(listMaxHeight, m_list->sizeHint().height()));
    updateButtons();
}

void CleanupOverlay::updateButtons()
{
    // Three ticks read "Stop 3"; with none the button reads "Stop 0" and is disabled.
    m_buttons->confirmButton()->setText(tr("Stop %1").arg(m_selected.size()));
    m_buttons->setConfirmEnabled(!m_selected.isEmpty());
}

void CleanupOverlay::confirmChosen()
{
    // Walks m_candidates rather than m_selected, so the callback gets whole rows in list order.
    QList<PortRow> chosen;
    for (const PortRow& row : m_candidates) {
        if (m_selected.contains(row.pid))
            chosen.append(row);
    }
    dismiss();
    m_confirm(chosen);
}

} // namespace pomarel
