/*
 * Builds the card that lists leftover processes, each with a checkbox, and hands the ticked rows
 * to a callback when the user confirms. Candidates arrive through the constructor and later
 * through setCandidates() on each rowsChanged of the monitor; both end in rebuild(), which turns
 * them into widgets. The ticks live in m_selected, apart from the checkboxes, so a row built anew
 * gets its tick back. Clicks and calls from code meet in setSelected(), which keeps set, box and
 * the confirm button's count in step.
 */
#include "UI/panel/CleanupOverlay.h"

#include "Model/LeftoverTag.h"
#include "Model/PortColumn.h"
#include "Model/PortListPlan.h"
#include "Services/Monitor/PortMonitor.h"
#include "UI/kit/ClearScrollArea.h"
#include "UI/kit/DisplayText.h"
#include "Model/Formatters.h"
#include "UI/ports/LeftoverPill.h"
#include "UI/kit/OverlayButtons.h"
#include "UI/kit/OverlayTitle.h"
#include "UI/kit/PanelButton.h"
#include "UI/panel/PanelView.h"
#include "UI/kit/SignalCheckbox.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace pomarel {

namespace {

// A candidate's row without its figures: what a refresh must change for the
// row's look to be built anew.
PortRow withoutFigures(PortRow row)
{
    // CPU and connection counts are not shown in the row, and memory has its own path through
    // setFigures(), so a change in these three alone must not cost a new row widget.
    row.cpuPercent.reset();
    row.memoryBytes.reset();
    row.inboundConnections = 0;
    return row;
}

// Decides which candidates are ticked when the card opens; those listed for other reasons wait for
// the user to tick them.
bool isOrphan(const PortRow& row)
{
    return row.flags.contains(RowFlag::parentExited) || row.flags.contains(RowFlag::folderDeleted);
}

} // namespace

// One candidate: its ports, name with leftover pills, project and reasons,
// and memory. The memory figure is set in place as refreshes bring new ones.
class CleanupRow : public QWidget {
public:
    explicit CleanupRow(const PortRow& row)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        // The card's width less its padding and the checkbox, so the memory
        // column lines up down the list.
        setFixedWidth(int(CleanupOverlay::cardWidth) - 2 * 16 - int(SignalCheckbox::boxSide) - 8);
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto* ports = new ThemeLabel(PortColumn::summary(row.ports), Typography::port(), Palette::ink);
        ports->setFixedWidth(56);
        line->addWidget(ports, 0, Qt::AlignTop);

        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        auto* title = new QHBoxLayout;
        title->setSpacing(6);
        title->addWidget(new ThemeLabel(row.name, Typography::name(), Palette::ink), 0, Qt::AlignVCenter);
        QStringList reasons;
        for (const LeftoverTag& tag : LeftoverTag::tags(row.flags)) {
            title->addWidget(new LeftoverPill(tag, row.startSec), 0, Qt::AlignVCenter);
            reasons.append(tag.reason);
        }
        title->addStretch(1);
        column->addLayout(title);
        QStringList detail;
        if (row.project)
            detail.append(*row.project);
        // Reasons are joined by commas first and count as one piece of the detail: project "shop"
        // with reasons A and B reads "shop · A, B". With neither, the line is empty.
        if (!reasons.isEmpty())
            detail.append(reasons.join(QStringLiteral(", ")));
        column->addWidget(new ThemeLabel(detail.join(QStringLiteral(" · ")), Typography::small(), Palette::faint));
        line->addLayout(column, 1);
        line->addSpacing(4);
        // Starts empty and is filled by setFigures() below, so first and later figures take the
        // same path.
        m_memory = new ThemeLabel(QString(), Typography::meta(), Palette::ink2);
        m_memory->setFixedToIdeal(true);
        line->addWidget(m_memory, 0, Qt::AlignTop);
        setFigures(row);
        // Memory is left out of the spoken name: the name is set once, here, and rebuild() copies
        // it to the checkbox, so a figure in it would go stale at the next in-place update.
        setAccessibleName(DisplayText::oneLine(row.name) + QStringLiteral(", ") + PortColumn::summary(row.ports)
            + QStringLiteral(", ") + detail.join(QStringLiteral(" · ")));
        setToolTip(DisplayText::tooltip(QStringLiteral("PID ") + QString::number(row.pid)));
    }

    void setFigures(const PortRow& row) { m_memory->setText(Formatters::compactMemory(row.memoryBytes)); }

private:
    ThemeLabel* m_memory;
};

CleanupOverlay::CleanupOverlay(const QList<PortRow>& candidates, std::function<void(const QList<PortRow>&)> confirm,
    std::function<void()> dismiss, QWidget* parent)
    : OverlayCard(cardWidth, false, std::move(dismiss), parent)
    , m_candidates(candidates)
    , m_confirm(std::move(confirm))
    , m_scroll(new ClearScrollArea)
    , m_list(new QWidget)
    , m_listLayout(new QVBoxLayout(m_list))
{
    // Must come before rebuild(), which reads m_selected to set each new box.
    for (const PortRow& row : candidates) {
        if (isOrphan(row))
            m_selected.insert(keyOf(row));
    }
    addContent(new OverlayTitle(tr("Clean up leftover processes")));
    // A clear scroll area: a plain one fills its content's background, which
    // leaves the card unpainted under it.
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    m_scroll->setContent(m_list);
    addContent(m_scroll);
    // The confirm text is empty because updateButtons() sets it at the end of rebuild(), so the
    // buttons have to exist before that call. `this->` picks the member function: the bare name
    // would mean the constructor's parameter, already moved from.
    m_buttons = new OverlayButtons(
        QString(), false, [this] { this->dismiss(); }, [this] { confirmChosen(); });
    addContent(m_buttons);
    rebuild();
}

CleanupOverlay* CleanupOverlay::forPanel(PanelView& panel, PortMonitor& monitor)
{
    // The callbacks are kept by the overlay and may run after the panel or the monitor is gone;
    // the guarded pointers are then null and the call does nothing.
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
    // With the overlay as context the connection ends when either side is destroyed, so the lambda
    // can hold both directly.
    connect(&monitor, &PortMonitor::rowsChanged, overlay,
        [overlay, &monitor] { overlay->setCandidates(PortListPlan::cleanupCandidates(monitor.rows())); });
    return overlay;
}

void CleanupOverlay::setCandidates(const QList<PortRow>& candidates)
{
    if (candidates == m_candidates)
        return;
    m_candidates = candidates;
    // Ticks of rows that left the list go with them; newcomers start unticked.
    QSet<ProcessKey> listed;
    for (const PortRow& row : candidates)
        listed.insert(keyOf(row));
    m_selected.intersect(listed);
    rebuild();
}

// A process is told by pid and start time, since the system reuses pids: a tick on pid 4100
// started at 1000 does not pass to a pid 4100 started at 2000. A missing start time counts as 0.
ProcessKey CleanupOverlay::keyOf(const PortRow& row)
{
    return {row.pid, row.startSec.value_or(0)};
}

QSet<qint32> CleanupOverlay::selected() const
{
    QSet<qint32> pids;
    for (const ProcessKey& key : m_selected)
        pids.insert(key.pid);
    return pids;
}

void CleanupOverlay::setSelected(qint32 pid, bool selected)
{
    for (const PortRow& row : std::as_const(m_candidates)) {
        if (row.pid == pid)
            setSelected(keyOf(row), selected);
    }
}

// setChecked() emits toggled, which calls back in here; by then the box matches `selected`, so the
// second pass stops at the comparison. The key is stored unchecked and must belong to a listed
// row, or the button would count a row that confirmChosen() cannot find.
void CleanupOverlay::setSelected(const ProcessKey& key, bool selected)
{
    if (selected)
        m_selected.insert(key);
    else
        m_selected.remove(key);
    if (SignalCheckbox* box = m_entries.value(key).box; box && box->isChecked() != selected)
        box->setChecked(selected);
    updateButtons();
}

SignalCheckbox* CleanupOverlay::checkbox(qint32 pid) const
{
    for (const PortRow& row : std::as_const(m_candidates)) {
        if (row.pid == pid)
            return m_entries.value(keyOf(row)).box;
    }
    return nullptr;
}

void CleanupOverlay::rebuild()
{
    // Entries are kept by process: a refresh that changes a candidate's figures
    // sets them in place, one that changes what the row says builds that row
    // anew, and rows that left the list go.
    QHash<ProcessKey, Entry> kept;
    for (const PortRow& row : std::as_const(m_candidates)) {
        // Taking entries out leaves in m_entries just the rows that are no longer candidates,
        // which are deleted after the loop.
        Entry entry = m_entries.take(keyOf(row));
        if (entry.padded && withoutFigures(entry.row) != withoutFigures(row)) {
            // Deleting the outer widget takes the checkbox inside it along, so the entry is
            // cleared at once and the next test builds a fresh row.
            delete entry.padded;
            entry = {};
        }
        if (!entry.padded) {
            entry.label = new CleanupRow(row);
            entry.box = new SignalCheckbox(entry.label);
            entry.box->setAccessibleName(entry.label->accessibleName());
            entry.box->setCheckable(true);
            // Set before the signal is connected, so restoring a tick does not run setSelected()
            // halfway through the rebuild.
            entry.box->setChecked(m_selected.contains(keyOf(row)));
            connect(entry.box, &QAbstractButton::toggled, this,
                [this, key = keyOf(row)](bool on) { setSelected(key, on); });
            entry.padded = new QWidget;
            auto* padding = new QVBoxLayout(entry.padded);
            padding->setContentsMargins(0, 4, 0, 4);
            padding->addWidget(entry.box);
        } else {
            entry.label->setFigures(row);
        }
        entry.row = row;
        kept.insert(keyOf(row), entry);
    }
    for (const Entry& gone : std::as_const(m_entries))
        delete gone.padded;
    m_entries = kept;

    // Deletes the layout's items, the old stretch included, but not the row widgets, which are
    // added again in the candidates' current order.
    while (QLayoutItem* item = m_listLayout->takeAt(0))
        delete item;
    for (const PortRow& row : std::as_const(m_candidates)) {
        QWidget* padded = m_entries.value(keyOf(row)).padded;
        m_listLayout->addWidget(padded);
        // Shown now, not once the event loop runs: the list's height is
        // measured right below and counts only rows that show.
        padded->show();
    }
    m_listLayout->addStretch(1);
    m_listLayout->activate();
    // A short list takes just its own height; a longer one stops at the limit and scrolls.
    m_scroll->setFixedHeight(std::min(listMaxHeight, m_listLayout->sizeHint().height()));
    updateButtons();
}

void CleanupOverlay::updateButtons()
{
    m_buttons->confirmButton()->setText(tr("Stop %1").arg(m_selected.size()));
    m_buttons->setConfirmEnabled(!m_selected.isEmpty());
}

void CleanupOverlay::confirmChosen()
{
    // Walks the candidates, not the set, so the rows go out whole and in list order. They are
    // gathered before the card is dismissed, and the overlay has to outlive dismiss(), as
    // m_confirm is read after it.
    QList<PortRow> chosen;
    for (const PortRow& row : m_candidates) {
        if (m_selected.contains(keyOf(row)))
            chosen.append(row);
    }
    dismiss();
    m_confirm(chosen);
}

} // namespace pomarel
