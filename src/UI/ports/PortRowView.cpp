/*
 * Shows a port process as one self-painted line with its containers stacked below, and turns
 * clicks, keys and menu entries into stops and browser openings. PortRowView holds the state;
 * rebuild() turns it into a Look, which PortProcessLine measures, caches and paints. The line
 * reaches back into the row for the controls and the error label, which it places by hand. The
 * controls are made when needed and dropped at each rebuild(). Answers that arrive later, from
 * port probes and group scans, carry the m_identity they were asked under and are discarded once
 * rebind() has given the view another process.
 */
#include "UI/ports/PortRowView.h"

#include "Model/PortColumn.h"
#include "Platform/BackgroundTask.h"
#include "Platform/FileManager.h"
#include "Platform/XdgPaths.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Ports/EditorLauncher.h"
#include "Services/Monitor/PortMonitor.h"
#include "Services/Ports/PortProbe.h"
#include "Services/Processes/ProcessKiller.h"
#include "UI/kit/ColumnHeaders.h"
#include "UI/ports/ContainerRowView.h"
#include "UI/kit/DisplayText.h"
#include "UI/kit/MenuTheme.h"
#include "Model/Formatters.h"
#include "UI/ports/LeftoverPill.h"
#include "UI/kit/LinkPointer.h"
#include "UI/kit/MiniSpinner.h"
#include "UI/kit/MotionValue.h"
#include "UI/kit/PanelButton.h"
#include "UI/kit/Pill.h"
#include "UI/kit/PointerHover.h"
#include "UI/tabkit/ProcessList.h"
#include "UI/kit/RowAccessibility.h"
#include "UI/kit/SymbolButton.h"
#include "UI/kit/Symbol.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/kit/TabStops.h"
#include "UI/kit/ViewTransition.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>

namespace pomarel {

namespace {

// Upper limit of ports probed per row: of five ports the first three are asked, and the others
// never get a result.
constexpr int probedPorts = 3;

// A result as it may be shown: the page title and error come from whatever
// answered on the port, so control and direction characters are dropped.
ProbeResult shown(ProbeResult result)
{
    if (result.title)
        result.title = DisplayText::oneLine(*result.title);
    if (result.error)
        result.error = DisplayText::oneLine(*result.error);
    return result;
}

} // namespace

// The browser openings of the row, its menus and its spoken actions all pass through
// openInBrowser() to this one replaceable function.
std::function<void(const QUrl&)> PortRowView::urlOpener = [](const QUrl& url) { QDesktopServices::openUrl(url); };

// The line receives a reference to a row that is still being built, so its constructor may keep
// the reference but must not read the row through it. rebuild() fills the line once it stands in
// the stack.
PortRowView::PortRowView(PortMonitor& monitor, AppSettings* settings, const PortRow& row, QWidget* parent)
    : QWidget(parent)
    , m_monitor(&monitor)
    , m_settings(settings)
    , m_row(row)
    , m_stack(new QVBoxLayout(this))
    , m_line(new PortProcessLine(*this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->setSpacing(0);
    m_stack->addWidget(m_line);
    // Only a change of this row's own stop state redraws it.
    connect(&monitor, &PortMonitor::killStatesChanged, this, [this] {
        // The signal may concern some other process. m_shownState is what the last rebuild() drew,
        // so an unchanged state ends here.
        if (killState() == m_shownState)
            return;
        rebuild();
        applyHover();
    });
    // Hover is tracked on the line, not on the whole view: the pointer over a container below does
    // not bring up the process's controls.
    m_hoverTracker = onPointerHover(m_line, [this](bool hovering) { setHovering(hovering); });
    RowAccessibility::follow(m_line, [this] { return accessibility(); });
    rebuild();
    rebuildContainers();
}

PortRowView::~PortRowView()
{
    // The widget's own destruction hides the line, which ends a hover after
    // this part of the row is gone: the tracker must not hear it.
    delete m_hoverTracker.data();
    // The line outlives this row's fields by a moment: its spoken label
    // must not be built from them then.
    RowAccessibility::forget(m_line);
}

// Takes newer data for the process already shown, keeping its probe results, hover and open menus.
// Another process has to go through rebind().
void PortRowView::setRow(const PortRow& row, bool onScreen)
{
    // Most passes change only the figures: those are set in place.
    const bool figuresChanged = row.cpuPercent != m_row.cpuPercent || row.memoryBytes != m_row.memoryBytes;
    // The figures are copied before the comparison below, so that it tells whether anything
    // besides them differs. If CPU goes from 3 to 4 and the rest is equal, the rows compare equal
    // and only the figures are updated; if a port changed as well, the whole line is rebuilt.
    m_row.cpuPercent = row.cpuPercent;
    m_row.memoryBytes = row.memoryBytes;
    if (row == m_row) {
        if (figuresChanged) {
            showFigures(onScreen);
            // The spoken label carries the figures.
            RowAccessibility::refresh(m_line);
        }
        return;
    }
    // Compared before m_row is overwritten. Container views are replaced as a whole, which would
    // end their hover, so that is done only when the list really differs.
    const bool containersChanged = row.containers != m_row.containers;
    m_row = row;
    rebuild();
    if (containersChanged)
        rebuildContainers();
}

// Gives this view to another process. Whatever belonged to the former one is dropped first, then
// the line is built from the new row; onScreen decides whether the line asks for a repaint itself.
void PortRowView::rebind(const PortRow& row, bool onScreen)
{
    // Probes and group scans still under way hold the old number, so their answers are ignored
    // when they arrive.
    ++m_identity;
    // Its menus would act on the process now shown.
    for (QMenu* menu : m_line->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        menu->close();
    // The focus watch is cut before rebuild() removes the controls, so the focus they lose does
    // not run the handler in the middle of the change.
    if (m_keyboardIn) {
        disconnect(m_keyboardWatch);
        m_keyboardIn = false;
    }
    if (auto* transition = findChild<ViewTransition*>(QString(), Qt::FindDirectChildrenOnly))
        transition->jumpTo({});
    // Results are keyed by port alone. The new process may listen on the same number, and the old
    // page title would then be shown for it.
    m_probes.clear();
    m_groupRefusal.reset();
    // Both flags fall back to false, so a caller has to set them again after rebind(). Without
    // setSystem(true), perform() would stop a system process with no confirmation.
    m_isSystem = false;
    m_isSelected = false;
    // Set directly, not animated: the selection bar of the former process must not fade out over
    // the new one.
    m_line->m_bar->setValue(0);
    // Read while m_row still holds the former row. If either row has containers the views are made
    // anew, even for equal lists, because they carry hover of their own; with none on both sides
    // there is nothing to do.
    const bool containers = !row.containers.isEmpty() || !m_row.containers.isEmpty();
    m_row = row;
    rebuild(onScreen);
    if (containers)
        rebuildContainers();
    // The pointer rests on the line: as over a line that came in under it.
    if (m_hovering)
        probePorts();
}

void PortRowView::showFigures(bool repaint)
{
    m_line->setFigures(m_row.cpuPercent, m_row.memoryBytes, repaint);
}

// Nothing is redrawn: the flag only decides in perform() whether a stop has to be confirmed.
void PortRowView::setSystem(bool isSystem)
{
    m_isSystem = isSystem;
}

// The background follows m_isSelected at once, while the bar at the left edge fades in or out.
void PortRowView::setSelected(bool isSelected)
{
    if (isSelected == m_isSelected)
        return;
    m_isSelected = isSelected;
    updateTabEntry();
    m_line->m_bar->animateTo(isSelected ? 1 : 0, Motion::fade);
    m_line->update();
    RowAccessibility::refresh(m_line);
}

// Opens nothing for a port outside 1 to 65535, such as 0 or 70000. It needs no row, so menu
// entries and spoken actions capture just the port and stay valid when the row changes.
void PortRowView::openInBrowser(qint64 port)
{
    const QUrl url(QStringLiteral("http://localhost:") + QString::number(port));
    if (url.isValid() && port > 0 && port <= 65535)
        urlOpener(url);
}

QWidget* PortRowView::errorLine() const
{
    return m_error;
}

// Makes the controls if there are none yet, without showing them. The result is null for a row
// without ports, and the next rebuild() discards the widget, so callers should not keep it.
QWidget* PortRowView::openControl()
{
    makeControls();
    return m_open;
}

QWidget* PortRowView::killControl()
{
    makeControls();
    return m_kill;
}

std::optional<KillState> PortRowView::killState() const
{
    return m_monitor ? m_monitor->killState(m_row) : std::nullopt;
}

// Any state other than Failed counts as busy. That includes NeedsForce, so the Force button stays
// in sight after the pointer has left.
bool PortRowView::isBusy() const
{
    const std::optional<KillState> state = killState();
    return state && state->kind != KillState::Kind::Failed;
}

// An error has two sources: a failed stop, kept by the monitor, and a refused group stop, kept in
// this row. The monitor's is shown first.
std::optional<QString> PortRowView::failure() const
{
    const std::optional<KillState> state = killState();
    if (state && state->kind == KillState::Kind::Failed)
        return state->text;
    return m_groupRefusal;
}

// The ports are probed when the pointer comes in, so rows that nobody points at cause no requests.
void PortRowView::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    m_line->m_hover->animateTo(hovering ? 1 : 0, Motion::hover);
    applyHover();
    if (hovering)
        probePorts();
}

// Asks for the controls' own hidden flag and not isVisible(), which would also be false whenever a
// parent or the window is hidden.
bool PortRowView::controlsShown() const
{
    return m_controls && !m_controls->isHidden();
}

// Moves keyboard focus from the line into its controls: to the last one when coming backwards,
// otherwise to the first. Returns false, with everything undone, when no control can take it.
bool PortRowView::focusControls(bool last)
{
    if (!m_keyboardIn) {
        // Set before applyHover(), which then makes and shows the controls; the search for tab
        // stops below would find none otherwise.
        m_keyboardIn = true;
        applyHover();
        m_keyboardWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            // Moving between the controls keeps them open. Focus that goes elsewhere, or nowhere
            // (a null widget, as when the application loses focus), ends the keyboard stay and
            // hides them unless the pointer or a running stop still holds them.
            if (m_controls && now && m_controls->isAncestorOf(now))
                return;
            disconnect(m_keyboardWatch);
            m_keyboardIn = false;
            applyHover();
        });
    }
    if (const QList<QWidget*> stops = m_controls ? TabStops::within(m_controls) : QList<QWidget*>(); !stops.isEmpty()) {
        (last ? stops.last() : stops.first())->setFocus(last ? Qt::BacktabFocusReason : Qt::TabFocusReason);
        return true;
    }
    // No stop was found, so no focus change would come to end the stay: it is ended here by hand.
    disconnect(m_keyboardWatch);
    m_keyboardIn = false;
    applyHover();
    return false;
}

// The line takes Tab only as the way in to hidden controls. Once they are shown they are reached
// themselves, and the line would be an extra stop that sends focus back into them.
void PortRowView::updateTabEntry()
{
    m_line->setFocusPolicy(m_isSelected && !controlsShown() ? Qt::TabFocus : Qt::NoFocus);
}

void PortRowView::applyHover()
{
    // Any one of three reasons is enough: the pointer, a stop in progress or waiting for force, or
    // keyboard focus inside.
    const bool shown = m_hovering || isBusy() || m_keyboardIn;
    if (shown)
        makeControls();
    // True when the present state is the opposite of the wanted one: hidden but to be shown, or
    // shown but to be hidden. The line is repainted because it draws the figures only while the
    // controls are away.
    if (m_controls && m_controls->isHidden() == shown) {
        m_controls->setVisible(shown);
        m_line->update();
    }
    updateTabEntry();
}

void PortRowView::probePorts()
{
    // Processes outside the dev group are never sent a request just because the pointer passes
    // over them.
    if (m_row.group != ProcessGroup::dev)
        return;
    for (qint64 port : m_row.ports.mid(0, probedPorts)) {
        // An answer is kept even when it is an error, so that port is not asked again until
        // rebind() clears the results.
        if (m_probes.contains(port))
            continue;
        whenFinished(PortProbe::shared().probe(port), this, [this, port, identity = m_identity](const ProbeResult& result) {
            if (identity != m_identity)
                return;
            m_probes.insert(port, shown(result));
            // An answer can change the port that a click opens as well as the help and menu texts,
            // so the line and its controls are built again.
            rebuild();
            applyHover();
        });
    }
}

// The port a click opens: the first in row order whose probe gave a status, otherwise the first of
// all. With ports 9229 and 3000, a click opens 9229 until 3000 has answered with a status and 9229
// has not; then it opens 3000. Rows outside the dev group have none and are not clickable.
std::optional<qint64> PortRowView::clickPort() const
{
    if (m_row.group != ProcessGroup::dev || m_row.ports.isEmpty())
        return std::nullopt;
    for (qint64 port : m_row.ports) {
        const auto it = m_probes.constFind(port);
        if (it != m_probes.constEnd() && it->status)
            return port;
    }
    return m_row.ports.first();
}

void PortRowView::openClickPort()
{
    if (const std::optional<qint64> port = clickPort())
        openInBrowser(*port);
}

// Asks to stop the process shown at this moment. For a system process nothing is sent from here:
// the request goes out as a PendingKill holding a copy of the row.
void PortRowView::perform(bool force, bool wholeGroup)
{
    if (m_isSystem) {
        requestConfirmation(PendingKill {m_row, force, wholeGroup, {}});
        return;
    }
    // A new stop replaces a shown failure.
    m_groupRefusal.reset();
    // The two flags are passed in the opposite order to this method's parameters and PendingKill's
    // fields. Both are bool, so the compiler would not notice a swap.
    if (m_monitor)
        m_monitor->kill(m_row, wholeGroup, force);
}

// Sends no signal itself: it ends in a confirmation that lists the group's members or in an error
// line with the refusal. Even a dev process is confirmed here, because the group may hold
// processes the row does not show.
void PortRowView::stopGroup()
{
    using Members = std::variant<QStringList, ProcessKiller::GroupRefusal>;
    // setRow() can change m_row during the scan without changing the identity. The copy keeps the
    // confirmation about the row as it was when the stop was asked for.
    const PortRow row = m_row;
    // Reading the group scans the process table: off the main thread.
    QFuture<Members> future = runInBackground([pid = row.pid] { return ProcessKiller::groupMembers(pid); });
    whenFinished(future, this, [this, row, identity = m_identity](const Members& members) {
        // The view shows another process by now: that one was not asked about.
        if (identity != m_identity)
            return;
        if (const auto* refusal = std::get_if<ProcessKiller::GroupRefusal>(&members)) {
            showFailure(refusal->message);
            return;
        }
        // Force is false, wholeGroup is true: a group is asked to end with SIGTERM, never with
        // SIGKILL from here.
        requestConfirmation(PendingKill {row, false, true, std::get<QStringList>(members)});
    });
}

void PortRowView::showFailure(const QString& message)
{
    m_groupRefusal = message;
    rebuild();
    applyHover();
}

void PortRowView::dismissError()
{
    // A refusal is known to this row alone, so the row clears it and redraws itself. A failed stop
    // is the monitor's to clear, and the redraw then follows from killStatesChanged.
    if (m_groupRefusal) {
        m_groupRefusal.reset();
        rebuild();
        applyHover();
        return;
    }
    if (m_monitor)
        m_monitor->dismissError(m_row);
}

void PortRowView::stopProject(const QString& project, const QList<PortRow>& rows)
{
    QStringList names;
    for (const PortRow& row : rows)
        names.append(DisplayText::oneLine(row.name) + QStringLiteral(" (") + QString::number(row.pid) + u')');
    const int count = int(rows.size());
    Confirmation confirmation;
    // tr() fills in %n and arg() then the project. Singular and plural are chosen by hand because
    // without a loaded translation tr() replaces %n but does not pick a plural form.
    confirmation.title = (count == 1 ? tr("Stop %n dev process in %1?", nullptr, count)
                                     : tr("Stop %n dev processes in %1?", nullptr, count))
                             .arg(DisplayText::oneLine(project));
    confirmation.message = ProcessList::willStop(names);
    // The action keeps the same list that the message names, so processes that appear while the
    // question is open are not stopped with them.
    confirmation.action = [monitor = m_monitor, rows] {
        if (monitor)
            monitor->cleanUp(rows);
    };
    confirm(std::move(confirmation));
}

// A dev process with project "shop", subpath "web" and branch "main" reads "shop › web · main"; a
// missing subpath or branch is left out with its separator. Without a project, or outside the dev
// group, the working folder is used, then the command line. The text is raw, so callers clean it
// for display.
std::optional<QString> PortRowView::detail() const
{
    if (m_row.group == ProcessGroup::dev && m_row.project) {
        QString text = *m_row.project;
        if (m_row.projectSubpath)
            text += QStringLiteral(" › ") + *m_row.projectSubpath;
        if (m_row.gitBranch)
            text += QStringLiteral(" · ") + *m_row.gitBranch;
        return text;
    }
    if (std::optional<QString> folder = Formatters::abbreviatePath(m_row.cwd, XdgPaths::home()))
        return folder;
    return m_row.commandLine;
}

QString PortRowView::tooltip() const
{
    QStringList lines;
    // The fullest description there is: the command line, else the executable's path, else the
    // name. The caller passes the finished text through DisplayText.
    lines.append(m_row.commandLine.value_or(m_row.executablePath.value_or(m_row.name)));
    lines.append(QStringLiteral("PID ") + QString::number(m_row.pid));
    QStringList reasons;
    for (const LeftoverTag& tag : LeftoverTag::tags(m_row.flags))
        reasons.append(tag.reason);
    if (!reasons.isEmpty())
        lines.append(reasons.join(QStringLiteral(", ")));
    if (const std::optional<qint64> port = clickPort())
        lines.append(tr("Click to open http://localhost:%1").arg(*port));
    return lines.join(u'\n');
}

QString PortRowView::accessibilityLabel() const
{
    QStringList parts {m_row.name};
    if (m_row.framework)
        parts.append(*m_row.framework);
    QStringList ports;
    for (qint64 port : m_row.ports)
        ports.append(QString::number(port));
    parts.append(tr("ports %1").arg(ports.join(QStringLiteral(", "))));
    if (const std::optional<QString> text = detail())
        parts.append(*text);
    if (m_row.owner)
        parts.append(*m_row.owner);
    for (const LeftoverTag& tag : LeftoverTag::tags(m_row.flags))
        parts.append(tag.title());
    QString cpu = QStringLiteral("—");
    // One decimal below 10 and none from there on: 3.42 is spoken with one decimal and 12.6 with
    // none. The painted figure has no decimals at all.
    if (m_row.cpuPercent)
        cpu = Formatters::percent(*m_row.cpuPercent, *m_row.cpuPercent >= 10 ? 0 : 1);
    parts.append(QStringLiteral("CPU ") + cpu);
    parts.append(QStringLiteral("RAM ")
        + (m_row.memoryBytes ? ColumnHeaders::memoryCount(*m_row.memoryBytes) : QStringLiteral("—")));
    if (const std::optional<QString> message = failure())
        parts.append(*message);
    // Cleaned in one pass at the end, so a part added above cannot be forgotten.
    for (QString& part : parts)
        part = DisplayText::oneLine(part);
    return parts.join(QStringLiteral(", "));
}

// The second line appears once the port's probe has answered. The text is fixed when the controls
// are made, which is why an answer leads to a rebuild().
QString PortRowView::openHelp(qint64 port) const
{
    QString help = tr("Open http://localhost:%1").arg(port);
    if (const auto it = m_probes.constFind(port); it != m_probes.constEnd())
        help += u'\n' + it->summary();
    return help;
}

QString PortRowView::killHelp() const
{
    return m_row.isKillable ? tr("Stop (SIGTERM) · Alt-click: SIGKILL") : tr("Another user's process — not permitted");
}

void PortRowView::showMenu(const QPoint& at, bool fromKeyboard)
{
    // The menu is a direct child of the line, which is how rebind() finds and closes it. It
    // deletes itself on closing, so menus do not pile up.
    QMenu* menu = makeContextMenu(m_line);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    MenuTheme::popup(menu, at, fromKeyboard);
}

QMenu* PortRowView::makeContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    MenuTheme::apply(menu, this);
    // The entries for the PID, the ports and the folder keep the values of this copy. The stop
    // entries call perform() and stopGroup(), which read m_row when chosen; that is why rebind()
    // must close the menu.
    const PortRow row = m_row;
    if (row.isKillable) {
        menu->addAction(tr("Stop (SIGTERM)"), this, [this] { perform(false, false); });
        menu->addAction(tr("Force Kill (SIGKILL)"), this, [this] { perform(true, false); });
        menu->addAction(tr("Stop the whole process group"), this, &PortRowView::stopGroup);
    }
    const QList<PortRow> devRows = m_monitor ? PortMonitor::devRows(row, m_monitor->rows()) : QList<PortRow> {};
    // With a single dev process in the project this entry would do no more than the plain stop, so
    // it needs at least two.
    if (row.group == ProcessGroup::dev && row.project && devRows.size() > 1) {
        const QString project = *row.project;
        menu->addAction(
            tr("Stop all dev processes in %1 (%2)").arg(DisplayText::menuItem(project), QString::number(devRows.size())),
            this, [this, project, devRows] { stopProject(project, devRows); });
    }
    if (row.isKillable || devRows.size() >= 2)
        menu->addSeparator();
    for (qint64 port : row.ports)
        menu->addAction(tr("Open localhost:%1").arg(port), this, [port] { openInBrowser(port); });
    menu->addAction(
        tr("Copy PID"), this, [pid = row.pid] { QApplication::clipboard()->setText(QString::number(pid)); });
    // The root folder is treated like no folder: neither the editor nor the file manager is
    // offered for it.
    if (row.cwd && *row.cwd != QStringLiteral("/")) {
        const QString folder = *row.cwd;
        if (const std::optional<Editor> editor
            = EditorLauncher::preferred(m_settings ? m_settings->editorBundleID() : std::nullopt)) {
            menu->addAction(tr("Open in %1").arg(DisplayText::menuItem(editor->name)), this, [folder, editor = *editor] {
                // Checked again at the click, since the folder may have been removed while the
                // menu was open.
                if (QFileInfo(folder).isDir())
                    EditorLauncher::open(folder, editor);
            });
        }
        menu->addAction(tr("Show in file manager"), this, [folder] { FileManager::showFolder(folder); });
    }
    return menu;
}

// Derives everything the line shows from m_row, the probe results and the stop state. The order
// matters: the error label is settled before setLook(), which places it, and applyHover() comes
// last to bring the controls back if they should be in sight.
void PortRowView::rebuild(bool repaint)
{
    // Remembered for the killStatesChanged handler, which skips a rebuild while the state is still
    // this one.
    m_shownState = killState();

    PortProcessLine::Look look;
    look.ports = PortColumn::lines(m_row.ports);
    look.name = DisplayText::oneLine(m_row.name);
    if (m_row.framework)
        look.pills.append({DisplayText::oneLine(*m_row.framework), std::nullopt, {}});
    // One reading of the clock serves all pills. An idle time therefore moves on only when the row
    // is rebuilt.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const LeftoverTag& tag : LeftoverTag::tags(m_row.flags)) {
        look.pills.append({LeftoverPill::text(tag, m_row.startSec, now), tag.isOrphan ? Palette::orange : Palette::idle,
            DisplayText::tooltip(tag.reason)});
    }
    look.connections = m_row.inboundConnections;
    // Without connections the help stays empty, and the line then shows neither the mark nor a
    // tooltip for it.
    if (m_row.inboundConnections >= 1) {
        const int count = int(m_row.inboundConnections);
        look.connectionsHelp = DisplayText::tooltip(count == 1
                ? tr("%n open connection to this process", nullptr, count)
                : tr("%n open connections to this process", nullptr, count));
    }
    look.cpuPercent = m_row.cpuPercent;
    look.memoryBytes = m_row.memoryBytes;
    if (const std::optional<QString> text = detail())
        look.detail = DisplayText::oneLine(*text);
    if (m_row.owner)
        look.owner = DisplayText::oneLine(*m_row.owner);

    // The controls follow the row's state: made anew when next needed.
    if (m_controls) {
        // Hidden at once, because deleteLater() leaves the widget alive until the event loop runs.
        // Deleting it directly could destroy a button while its own click is still being handled,
        // if that click led here.
        m_controls->hide();
        m_controls->deleteLater();
        // Nulled right away, so controlsShown() turns false and makeControls() builds a new set
        // instead of returning early.
        m_controls = m_open = m_kill = nullptr;
    }
    // Error line: a failed stop or a refused group stop, until clicked.
    const std::optional<QString> message = failure();
    if (message && !m_error) {
        m_error = new ThemeLabel(*message, Typography::small(), Palette::red, m_line);
        m_error->setWrapping(true);
        m_error->setMaximumLines(2);
        m_error->setToolTip(DisplayText::tooltip(tr("Click to dismiss")));
        // The line handles the label's mouse events and recognises it by the object name set next;
        // without that name a click would not dismiss the error.
        m_error->installEventFilter(m_line);
        m_error->setObjectName(QStringLiteral("errorLine"));
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        m_error->show();
    } else if (message) {
        m_error->setText(*message);
    } else if (m_error) {
        m_error->hide();
        m_error->deleteLater();
        m_error = nullptr;
    }
    m_line->setLook(std::move(look), repaint);
    RowAccessibility::refresh(m_line);
    // The link pointer appears only where a click would open something.
    linkPointer(m_line, clickPort().has_value());
    applyHover();
}

// Builds the open and stop controls for the present state and leaves them hidden; applyHover()
// shows them. Does nothing if they exist, so it can be called freely, but a changed state needs
// rebuild() to drop the old ones first.
void PortRowView::makeControls()
{
    if (m_controls)
        return;
    m_controls = new QWidget(m_line);
    m_controls->setAttribute(Qt::WA_TranslucentBackground);
    m_controls->hide();
    auto* controls = new QHBoxLayout(m_controls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(4);
    m_open = nullptr;
    // One port opens directly, several open a menu under the button, and a row without ports gets
    // no open control.
    if (m_row.ports.size() == 1) {
        const qint64 port = m_row.ports.first();
        auto* button = new SymbolButton(QStringLiteral("arrow.up.forward"), tr("Open"),
            {PanelButtonStyle::Kind::compact, std::nullopt, std::nullopt}, Typography::glyph());
        button->setHelp(openHelp(port));
        button->setToolTip(DisplayText::tooltip(openHelp(port)));
        connect(button, &QAbstractButton::clicked, this, [port] { openInBrowser(port); });
        m_open = button;
    } else if (m_row.ports.size() >= 2) {
        auto* button = new SymbolButton(QStringLiteral("arrow.up.forward"), tr("Open"),
            {PanelButtonStyle::Kind::compact, Palette::ink2, Palette::raised}, Typography::glyph());
        button->setHelp(tr("Open in browser"));
        auto* menu = new QMenu(button);
        MenuTheme::apply(menu, button);
        for (qint64 port : m_row.ports) {
            QString entry = QStringLiteral("localhost:") + QString::number(port);
            // The menu lists every port, including those beyond the probing limit; one without an
            // answer shows just its address.
            if (const auto it = m_probes.constFind(port); it != m_probes.constEnd())
                entry += QStringLiteral(" — ") + it->summary();
            // A page title is shown as written: its "&" marks no shortcut.
            menu->addAction(DisplayText::menuItem(entry), this, [port] { openInBrowser(port); });
        }
        connect(button, &QAbstractButton::clicked, button,
            [button, menu] { menu->popup(button->mapToGlobal(QPoint(0, button->height()))); });
        m_open = button;
    }
    if (m_open)
        controls->addWidget(m_open, 0, Qt::AlignVCenter);

    // The stop control has three forms: Force after a SIGTERM that was not enough, a spinner while
    // the process is ending, and otherwise the stop button, which is also there after a failure so
    // that the stop can be tried again.
    const std::optional<KillState> state = killState();
    if (state && state->kind == KillState::Kind::NeedsForce) {
        auto* force = new PanelButton(tr("Force"), {PanelButtonStyle::Kind::compact, Palette::red, std::nullopt});
        force->setHelp(tr("Still running after SIGTERM — send SIGKILL"));
        connect(force, &QAbstractButton::clicked, this, [this] { perform(true, false); });
        m_kill = force;
    } else if (state && state->kind == KillState::Kind::Terminating) {
        m_kill = new MiniSpinner(tr("Stopping"));
    } else {
        auto* stop = new SymbolButton(QStringLiteral("xmark"), QString(),
            {PanelButtonStyle::Kind::compact, m_row.isKillable ? Palette::stop : Palette::faint, std::nullopt},
            Typography::glyphBold());
        // Another user's process keeps its button, greyed and disabled, with help that tells why.
        stop->setEnabled(m_row.isKillable);
        stop->setHelp(killHelp());
        // Named by what it does: the keyboard has no Alt-click (its forced
        // stop is in the row's menu).
        if (m_row.isKillable)
            stop->setAccessibleName(tr("Stop (SIGTERM)"));
        // Alt is read at the click and not when the button is made, so the same button sends
        // SIGTERM or, with Alt held, SIGKILL.
        connect(stop, &QAbstractButton::clicked, this,
            [this] { perform(QGuiApplication::keyboardModifiers().testFlag(Qt::AltModifier), false); });
        m_kill = stop;
    }
    controls->addWidget(m_kill, 0, Qt::AlignVCenter);
    // The line has no layout, so new controls have no position until they are placed by hand.
    m_line->placeChildren();
}

// Offers by voice what the pointer can reach: a press that opens the click port, one action per
// port, the stop that fits the state and the dismissal of an error.
RowAccessibility PortRowView::accessibility()
{
    RowAccessibility accessibility;
    accessibility.label = accessibilityLabel();
    accessibility.isSelected = m_isSelected;
    if (clickPort()) {
        accessibility.open = [this] { openClickPort(); };
        accessibility.hint = tr("Opens this port in the browser");
    }
    for (qint64 port : m_row.ports)
        accessibility.actions.append({tr("Open localhost:%1").arg(port), [port] { openInBrowser(port); }});
    // Follows the same cases as makeControls(): Force when SIGTERM was not enough, nothing while
    // the process is ending, and Stop for a killable process that is idle or whose last stop
    // failed.
    const std::optional<KillState> state = killState();
    if (state && state->kind == KillState::Kind::NeedsForce)
        accessibility.actions.append({tr("Force"), [this] { perform(true, false); }});
    else if ((!state || state->kind == KillState::Kind::Failed) && m_row.isKillable)
        accessibility.actions.append({tr("Stop (SIGTERM)"), [this] { perform(false, false); }});
    if (failure())
        accessibility.actions.append({tr("Dismiss the error"), [this] { dismissError(); }});
    return accessibility;
}

void PortRowView::rebuildContainers()
{
    for (ContainerRowView* view : m_containers) {
        // Taken out of the layout first: the view lives on until the event loop deletes it and
        // must not hold a place beside its replacement.
        m_stack->removeWidget(view);
        view->deleteLater();
    }
    m_containers.clear();
    if (!m_monitor)
        return;
    for (const Container& container : m_row.containers) {
        auto* view = new ContainerRowView(*m_monitor, container, [this](Confirmation c) { confirm(std::move(c)); });
        m_stack->addWidget(view);
        m_containers.append(view);
    }
}

namespace {

// These widths fix the columns: the text starts at 12 + 56 + 8 = 76, and the two figures take 2 ×
// 52 = 104 up to 12 from the right edge.
constexpr int lineInsetX = 12;
constexpr int lineInsetY = 6;
constexpr int portColumnWidth = 56;
constexpr int columnSpacing = 8;
constexpr int figureWidth = 52;
// The title row is as tall as the controls that stand in for the figures.
constexpr int controlsHeight = 22;

int lineHeight(const QFont& font)
{
    return QFontMetrics(font).height();
}

} // namespace

PortProcessLine::PortProcessLine(PortRowView& row)
    : m_row(row)
    , m_hover(new MotionValue(0, this))
    , m_bar(new MotionValue(0, this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    QSizePolicy policy = sizePolicy();
    // Tells layouts to ask heightForWidth(), since a wrapped error message makes the line taller
    // when it gets narrower.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(m_hover, &MotionValue::changed, this, qOverload<>(&QWidget::update));
    connect(m_bar, &MotionValue::changed, this, qOverload<>(&QWidget::update));
}

void PortProcessLine::setLook(Look look, bool repaint)
{
    // Compared before the old look is replaced. Only the presence of the second text line and the
    // number of port lines are tested, because the wording of the texts does not change the
    // height.
    const bool sameHeight = look.detail.has_value() == m_look.detail.has_value()
        && look.owner.has_value() == m_look.owner.has_value() && look.ports.size() == m_look.ports.size();
    m_look = std::move(look);
    // Both caches are worked out from the look and would describe the former one.
    m_places.reset();
    m_figures.reset();
    if (!sameHeight)
        updateGeometry();
    placeChildren();
    if (repaint)
        update();
}

void PortProcessLine::setFigures(std::optional<double> cpuPercent, std::optional<std::uint64_t> memoryBytes, bool repaint)
{
    if (cpuPercent == m_look.cpuPercent && memoryBytes == m_look.memoryBytes)
        return;
    m_look.cpuPercent = cpuPercent;
    m_look.memoryBytes = memoryBytes;
    // Out of sight there is nothing to compare: the cache is dropped and the texts are written
    // when next painted.
    if (!repaint) {
        m_figures.reset();
        return;
    }
    // In sight: repainted only when what it reads changed.
    const std::optional<Figures> before = std::move(m_figures);
    // Needed despite the move: a moved-from optional still holds a value, and figures() would
    // return that emptied one instead of writing new texts.
    m_figures.reset();
    // If CPU goes from 3.2 to 3.4, both are written without decimals as 3, and with the same
    // memory text nothing is repainted. If no figures had been written before, the comparison
    // differs and they are painted.
    if (before != figures())
        update(figuresRect().toAlignedRect().adjusted(-1, -1, 1, 1));
}

PortProcessLine::Figures PortProcessLine::figuresFor(
    std::optional<double> cpuPercent, std::optional<std::uint64_t> memoryBytes)
{
    // Below 0.5 the figure rounds to 0, so it is drawn faint, like an unknown one.
    return {cpuPercent ? Formatters::percent(*cpuPercent, 0) : QStringLiteral("—"), !cpuPercent || *cpuPercent < 0.5,
        Formatters::compactMemory(memoryBytes)};
}

// Writes the texts at the first request and keeps them until setLook(), setFigures() or a language
// change resets them.
const PortProcessLine::Figures& PortProcessLine::figures() const
{
    if (!m_figures)
        m_figures = figuresFor(m_look.cpuPercent, m_look.memoryBytes);
    return *m_figures;
}

QRectF PortProcessLine::figuresRect() const
{
    return {width() - lineInsetX - 2.0 * figureWidth, titleTop(), 2.0 * figureWidth, qreal(titleHeight())};
}

qreal PortProcessLine::textLeft() const
{
    return lineInsetX + portColumnWidth + columnSpacing;
}

qreal PortProcessLine::titleTop() const
{
    return lineInsetY;
}

int PortProcessLine::titleHeight() const
{
    // The theme's fonts are made once: so are these heights.
    static const int height
        = std::max({lineHeight(Typography::name()), Pill::sizeFor(QStringLiteral("x")).height(), controlsHeight});
    return height;
}

// Returns 0 when there is neither a detail nor an owner; callers take that as having no second
// line and leave out its gap too.
int PortProcessLine::detailHeight() const
{
    static const int height = std::max(lineHeight(Typography::meta()), lineHeight(Typography::small()));
    return m_look.detail || m_look.owner ? height : 0;
}

// Must add up the same heights and gaps of 2 that placeChildren() and paintEvent() use, or the
// error label and the last port would be cut off.
int PortProcessLine::heightForWidth(int width) const
{
    int text = titleHeight();
    if (const int detail = detailHeight())
        text += 2 + detail;
    if (m_row.m_error) {
        const int errorWidth = std::max(1, width - int(textLeft()) - lineInsetX);
        text += 2 + m_row.m_error->heightForWidth(errorWidth);
    }
    // The port column: one line per port entry, the first on the name's line.
    const int ports = m_look.ports.isEmpty()
        ? 0
        : (titleHeight() + lineHeight(Typography::port())) / 2
            + int(m_look.ports.size() - 1) * (lineHeight(Typography::port()) + 2);
    return std::max(28, 2 * lineInsetY + std::max(text, ports));
}

QSize PortProcessLine::sizeHint() const
{
    // The width of 360 stands in while the line has none yet.
    const int w = width() > 0 ? width() : 360;
    return {w, heightForWidth(w)};
}

QSize PortProcessLine::minimumSizeHint() const
{
    return {int(textLeft()) + lineInsetX + 2 * figureWidth, heightForWidth(width() > 0 ? width() : 360)};
}

const PortProcessLine::Places& PortProcessLine::places() const
{
    // The places are kept together with the width they were made for. A resize therefore needs no
    // reset; new contents do, and setLook() takes care of that.
    if (m_places && m_places->first == width())
        return m_places->second;
    Places at;
    const qreal top = titleTop();
    const qreal rowHeight = titleHeight();
    at.figures = figuresRect();
    // The title group: the name (cut at its end when short of room), its
    // pills and the connection mark, 6 apart, before the figures.
    const qreal groupRight = at.figures.left() - 8;
    // Total width of the pills and the connection mark, each with the gap of 6 before it.
    qreal marks = 0;
    QList<QSizeF> pillSizes;
    for (const Look::Mark& pill : m_look.pills) {
        const QSizeF size = Pill::sizeFor(pill.text);
        pillSizes.append(size);
        marks += 6 + size.width();
    }
    const QString count = QString::number(m_look.connections);
    const QSizeF glyph = Symbol::size(u"arrow.left.arrow.right", Typography::meta());
    const qreal connectionWidth = m_look.connections >= 1
        ? glyph.width() + 2 + QFontMetricsF(Typography::meta()).horizontalAdvance(count)
        : 0;
    if (connectionWidth > 0)
        marks += 6 + connectionWidth;
    const qreal room = std::max<qreal>(0, groupRight - textLeft() - marks);
    // paintEvent() draws this text without setting it, so it has to be set wherever the places are
    // worked out.
    m_texts.name.set(m_look.name, Typography::name(), Qt::ElideRight, room);
    at.shownName = m_texts.name.shown();
    // A name shorter than its room takes just its own width, so the pills follow it directly.
    const qreal nameWidth = std::min(room, m_texts.name.width());
    at.name = QRectF(textLeft(), top, nameWidth, rowHeight);
    qreal x = at.name.right();
    for (const QSizeF& size : std::as_const(pillSizes)) {
        x += 6;
        at.pills.append(QRectF(x, top + (rowHeight - size.height()) / 2, size.width(), size.height()));
        x += size.width();
    }
    if (connectionWidth > 0)
        at.connections = QRectF(x + 6, top, connectionWidth, rowHeight);
    m_places.emplace(width(), std::move(at));
    return m_places->second;
}

// Positions the two real child widgets, which no layout manages. It has to run whenever the width,
// the look or the children change.
void PortProcessLine::placeChildren()
{
    const qreal right = width() - lineInsetX;
    if (QWidget* controls = m_row.m_controls) {
        const QSize size = controls->sizeHint();
        // Aligned right and centred on the title line, over the place of the figures, which are
        // not painted meanwhile.
        controls->setGeometry(int(right) - size.width(), int(titleTop()) + (titleHeight() - size.height()) / 2,
            size.width(), size.height());
    }
    if (ThemeLabel* error = m_row.m_error) {
        const int errorWidth = std::max(1, int(right - textLeft()));
        int y = int(titleTop()) + titleHeight() + 2;
        if (const int detail = detailHeight())
            y += detail + 2;
        error->setGeometry(int(textLeft()), y, errorWidth, error->heightForWidth(errorWidth));
    }
}

void PortProcessLine::resizeEvent(QResizeEvent* event)
{
    placeChildren();
    QWidget::resizeEvent(event);
}

void PortProcessLine::paintEvent(QPaintEvent* event)
{
    // Only the parts in the region to paint are laid out and drawn: a refresh
    // that changed the figures alone shapes no other text.
    const QRectF exposed = event->rect();
    QPainter painter(this);
    // The selection colour replaces the hover colour; they are not laid over each other.
    if (m_row.isSelected())
        painter.fillRect(rect(), Palette::selection.resolve(this));
    else if (m_hover->value() > 0)
        painter.fillRect(rect(), scaledAlpha(Palette::hover.resolve(this), m_hover->value()));
    if (m_bar->value() > 0)
        painter.fillRect(QRectF(0, 0, 2, height()), scaledAlpha(Palette::ink.resolve(this), m_bar->value()));

    const qreal rowHeight = titleHeight();
    const QFontMetricsF nameMetrics(Typography::name());
    // The name is centred in the title line and its baseline computed from that. The first port
    // uses the same baseline, so the two line up although their fonts differ.
    const qreal baseline = titleTop() + (rowHeight - nameMetrics.height()) / 2 + nameMetrics.ascent();

    // The ports, the first on the name's baseline.
    painter.setPen(Palette::ink.resolve(this));
    if (exposed.intersects(QRectF(0, 0, lineInsetX + portColumnWidth, height()))) {
        const QFontMetricsF portMetrics(Typography::port());
        m_texts.ports.resize(size_t(m_look.ports.size()));
        qreal portBaseline = baseline;
        for (size_t i = 0; i < m_texts.ports.size(); ++i) {
            m_texts.ports[i].set(m_look.ports[qsizetype(i)], Typography::port(), Qt::ElideRight, portColumnWidth);
            m_texts.ports[i].draw(painter, QPointF(lineInsetX, portBaseline));
            portBaseline += portMetrics.height() + 2;
        }
    }

    const QRectF figures = figuresRect();
    const bool titleExposed = exposed.intersects(QRectF(textLeft(), 0, figures.left() - textLeft(), titleTop() + rowHeight));
    static const Places nowhere;
    // When the title is outside the region to paint, the empty places make the pill loop and the
    // connection test below draw nothing, and no layout is worked out.
    const Places& at = titleExposed ? places() : nowhere;
    if (titleExposed)
        m_texts.name.draw(painter, QPointF(at.name.left(), baseline));
    // Keeps one shaped text per pill between paints; the index is shared with the look's pills and
    // their places.
    m_texts.pills.resize(size_t(m_look.pills.size()));
    for (qsizetype i = 0; i < at.pills.size(); ++i) {
        ShapedText& text = m_texts.pills[size_t(i)];
        text.set(m_look.pills[i].text, Typography::pill());
        Pill::paint(painter, at.pills[i], text, m_look.pills[i].tint, this);
    }
    if (!at.connections.isEmpty()) {
        const QColor muted = Palette::muted.resolve(this);
        const QSizeF glyph = Symbol::size(u"arrow.left.arrow.right", Typography::meta());
        const QRectF box(at.connections.left(), at.connections.center().y() - glyph.height() / 2, glyph.width(),
            glyph.height());
        Symbol::draw(painter, u"arrow.left.arrow.right", box, Typography::meta(), muted);
        painter.setPen(muted);
        m_texts.connections.set(QString::number(m_look.connections), Typography::meta());
        m_texts.connections.draw(painter,
            QRectF(box.right() + 2, at.connections.top(), at.connections.right() - box.right() - 2,
                at.connections.height()),
            Qt::AlignLeft | Qt::AlignVCenter);
    }

    // The figures, unless the controls stand in their place.
    if (!m_row.controlsShown() && exposed.intersects(figures)) {
        const Figures& shown = this->figures();
        painter.setPen((shown.faintCpu ? Palette::faint : Palette::ink2).resolve(this));
        const QRectF cpu(figures.left(), figures.top(), figureWidth, figures.height());
        m_texts.cpu.set(shown.cpu, Typography::meta());
        m_texts.cpu.draw(painter, cpu, Qt::AlignRight | Qt::AlignVCenter);
        painter.setPen(Palette::ink2.resolve(this));
        m_texts.memory.set(shown.memory, Typography::meta());
        m_texts.memory.draw(painter, cpu.translated(figureWidth, 0), Qt::AlignRight | Qt::AlignVCenter);
    }

    // The detail line: the project or folder, cut in its middle, and the
    // agent that started the process.
    const int detail = detailHeight();
    const qreal detailTop = titleTop() + rowHeight + 2;
    if (detail && exposed.intersects(QRectF(textLeft(), detailTop, width() - textLeft(), detail))) {
        const qreal top = detailTop;
        const qreal right = width() - lineInsetX;
        qreal ownerWidth = 0;
        const QSizeF sparkles = Symbol::size(u"sparkles", Typography::small());
        if (m_look.owner) {
            m_texts.wholeOwner.set(*m_look.owner, Typography::small());
            // Measured uncut, because the detail gives way to the owner and not the other way
            // round.
            ownerWidth = sparkles.width() + 2 + m_texts.wholeOwner.width();
        }
        qreal x = textLeft();
        if (m_look.detail) {
            const qreal room = std::max<qreal>(0, right - x - (m_look.owner ? ownerWidth + 6 : 0));
            painter.setPen(Palette::muted.resolve(this));
            m_texts.detail.set(*m_look.detail, Typography::meta(), Qt::ElideMiddle, room);
            m_texts.detail.draw(painter, QRectF(x, top, room, detail), Qt::AlignLeft | Qt::AlignVCenter);
            x += room + 6;
        }
        if (m_look.owner) {
            const QColor faint = Palette::faint.resolve(this);
            const qreal room = std::max<qreal>(0, right - x);
            const QRectF box(x, top + (detail - sparkles.height()) / 2, sparkles.width(), sparkles.height());
            Symbol::draw(painter, u"sparkles", box, Typography::small(), faint);
            painter.setPen(faint);
            const qreal textRoom = std::max<qreal>(0, room - sparkles.width() - 2);
            m_texts.owner.set(*m_look.owner, Typography::small(), Qt::ElideRight, textRoom);
            m_texts.owner.draw(painter, QRectF(box.right() + 2, top, textRoom, detail), Qt::AlignLeft | Qt::AlignVCenter);
        }
    }
}

bool PortProcessLine::event(QEvent* event)
{
    // The pills and the connection mark have tooltips of their own.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const Places& at = places();
        for (int i = 0; i < at.pills.size(); ++i) {
            // A pill without a tooltip, such as the framework's, falls through to the tooltip of
            // the whole line.
            if (at.pills[i].contains(help->pos()) && !m_look.pills[i].tooltip.isEmpty()) {
                QToolTip::showText(help->globalPos(), m_look.pills[i].tooltip, this, at.pills[i].toAlignedRect());
                return true;
            }
        }
        if (at.connections.contains(help->pos()) && !m_look.connectionsHelp.isEmpty()) {
            QToolTip::showText(help->globalPos(), m_look.connectionsHelp, this, at.connections.toAlignedRect());
            return true;
        }
        // The line's own: written when asked for, not at every change.
        QToolTip::showText(help->globalPos(), DisplayText::tooltip(m_row.tooltip()), this);
        return true;
    }
    // Figures are written in the language's digits and signs.
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange)
        m_figures.reset();
    return QWidget::event(event);
}

bool PortProcessLine::eventFilter(QObject* watched, QEvent* event)
{
    // A click on the error line dismisses it and opens nothing.
    if (watched->objectName() == QStringLiteral("errorLine")) {
        if (event->type() == QEvent::MouseButtonRelease) {
            m_row.dismissError();
            return true;
        }
        // The press is consumed as well, so no half of the click reaches the label or the line.
        if (event->type() == QEvent::MouseButtonPress)
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void PortProcessLine::mouseReleaseEvent(QMouseEvent* event)
{
    // The release must still lie inside the line, so a press can be called off by dragging away
    // before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        m_row.openClickPort();
    QWidget::mouseReleaseEvent(event);
}

void PortProcessLine::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // Tab came to the selected row: its controls take it.
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        m_row.focusControls(event->reason() == Qt::BacktabFocusReason);
}

void PortProcessLine::contextMenuEvent(QContextMenuEvent* event)
{
    // Accepted, so the request does not travel on to the parent and open a second menu there.
    event->accept();
    m_row.showMenu(event->globalPos(), event->reason() == QContextMenuEvent::Keyboard);
}

} // namespace pomarel
