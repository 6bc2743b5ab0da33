/*
 * Draws one process of the port list as a row and carries its actions: opening a port, stopping
 * the process, its group or its project, and dismissing an error. New data enters through setRow
 * and stop states through killStatesChanged; both lead to rebuild(), which makes the line's
 * widgets anew, unless nothing but figures changed. PortProcessLine is the painted strip that
 * takes the mouse and hands it back to PortRowView. Hovering starts port probes, whose results are
 * kept by port and shape the help texts and the port a click opens. Stops that need consent leave
 * through confirm or requestConfirmation.
 */
#include "UI/PortRowView.h"

#include "Model/PortColumn.h"
#include "Platform/BackgroundTask.h"
#include "Platform/FileManager.h"
#include "Platform/XdgPaths.h"
#include "Services/AppSettings.h"
#include "Services/EditorLauncher.h"
#include "Services/PortMonitor.h"
#include "Services/PortProbe.h"
#include "Services/ProcessKiller.h"
#include "UI/ColumnHeaders.h"
#include "UI/ContainerRowView.h"
#include "UI/DisplayText.h"
#include "UI/Formatters.h"
#include "UI/LeftoverPill.h"
#include "UI/LinkPointer.h"
#include "UI/MiniSpinner.h"
#include "UI/MotionValue.h"
#include "UI/PanelButton.h"
#include "UI/Pill.h"
#include "UI/PointerHover.h"
#include "UI/ProcessList.h"
#include "UI/RowAccessibility.h"
#include "UI/SymbolButton.h"
#include "UI/SymbolView.h"
#include "UI/Theme.h"
#include "UI/ThemeLabel.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPromise>
#include <QStackedLayout>
#include <QThreadPool>
#include <QVBoxLayout>

namespace pomarel {

namespace {

constexpr int probedPorts = 3;

ThemeLabel* label(const QString& text, const QFont& font, const DynamicColor& color, bool fixed = true)
{
    auto* view = new ThemeLabel(text, font, color);
    view->setFixedToIdeal(fixed);
    return view;
}

// A missing reading shows a dash instead of 0%, so unknown is not mistaken for idle.
QString cpuText(std::optional<double> percent)
{
    return percent ? Formatters::fixed(*percent, 0) + u'%' : QStringLiteral("—");
}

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

// openInBrowser hands its checked URLs to this function; as an assignable static it can be swapped
// for all rows at once.
std::function<void(const QUrl&)> PortRowView::urlOpener = [](const QUrl& url) { QDesktopServices::openUrl(url); };

// PortProcessLine's constructor must have made the line's layout before rebuild() runs, because
// rebuild() fetches and fills it. The row is copied, so later data has to arrive through setRow.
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
        // The handler is not told which row changed, so it compares the current state with the one
        // rebuild() recorded in m_shownState; a stop in another row ends at this return.
        if (killState() == m_shownState)
            return;
        rebuild();
        applyHover();
    });
    onPointerHover(m_line, [this](bool hovering) { setHovering(hovering); });
    rebuild();
    rebuildContainers();
}

// Takes a cheap path when only CPU and memory moved. If CPU goes from 3 to 7 and the rest is
// equal, figuresAside gets the old 3 back, equals m_row, and just the two labels and the
// accessibility text are renewed. A changed port or flag makes the comparison fail and leads to
// rebuild().
void PortRowView::setRow(const PortRow& row)
{
    if (row == m_row)
        return;
    // Most passes change only the figures: those are set in place.
    PortRow figuresAside = row;
    figuresAside.cpuPercent = m_row.cpuPercent;
    figuresAside.memoryBytes = m_row.memoryBytes;
    const bool figuresOnly = figuresAside == m_row && m_cpu && m_memory;
    // Has to be worked out before m_row is overwritten, or the old containers are gone.
    const bool containersChanged = row.containers != m_row.containers;
    m_row = row;
    if (figuresOnly) {
        showFigures();
        // The spoken label contains both figures, so it is renewed here too.
        applyAccessibility();
        return;
    }
    rebuild();
    if (containersChanged)
        rebuildContainers();
}

// Writes into the labels of the latest rebuild(), so m_cpu and m_memory must exist. An unknown CPU
// figure and one below 0.5 get the faint colour: 0.4 is faint, 0.5 is not.
void PortRowView::showFigures()
{
    const bool faintCpu = !m_row.cpuPercent || *m_row.cpuPercent < 0.5;
    m_cpu->setText(cpuText(m_row.cpuPercent));
    m_cpu->setColor(faintCpu ? Palette::faint : Palette::ink2);
    m_memory->setText(Formatters::compactMemory(m_row.memoryBytes));
}

// Nothing is redrawn: perform() reads the flag to decide whether a stop has to be confirmed first.
void PortRowView::setSystem(bool isSystem)
{
    m_isSystem = isSystem;
}

// The bar fades through its MotionValue, while the background fill reads isSelected() directly and
// so needs the explicit update().
void PortRowView::setSelected(bool isSelected)
{
    if (isSelected == m_isSelected)
        return;
    m_isSelected = isSelected;
    m_line->m_bar->animateTo(isSelected ? 1 : 0, Motion::fade);
    m_line->update();
    applyAccessibility();
}

// Ports outside 1 to 65535 are dropped without a message: 0 and 70000 open nothing, 8080 is passed
// on to urlOpener.
void PortRowView::openInBrowser(qint64 port)
{
    const QUrl url(QStringLiteral("http://localhost:") + QString::number(port));
    if (url.isValid() && port > 0 && port <= 65535)
        urlOpener(url);
}

// Finds the label by the object name rebuild() gives it. The result is null when no error is shown
// and must not be kept across a rebuild.
QWidget* PortRowView::errorLine() const
{
    return m_content ? m_content->findChild<QWidget*>(QStringLiteral("errorLine")) : nullptr;
}

std::optional<KillState> PortRowView::killState() const
{
    return m_monitor ? m_monitor->killState(m_row) : std::nullopt;
}

// NeedsForce counts as busy just like Terminating, so the controls, with Force among them, stay
// visible without the pointer.
bool PortRowView::isBusy() const
{
    const std::optional<KillState> state = killState();
    return state && state->kind != KillState::Kind::Failed;
}

// The monitor's failure goes before a refusal kept in this row. With neither, the result is empty
// and rebuild() makes no error line.
std::optional<QString> PortRowView::failure() const
{
    const std::optional<KillState> state = killState();
    if (state && state->kind == KillState::Kind::Failed)
        return state->text;
    return m_groupRefusal;
}

// Probing starts when the pointer arrives, so rows that are not pointed at start no probes. The
// early return keeps a repeated report from starting the animation and the probes again.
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

bool PortRowView::controlsShown() const
{
    return m_place && m_place->currentWidget() == m_controls;
}

void PortRowView::applyHover()
{
    if (m_place)
        m_place->setCurrentWidget(m_hovering || isBusy() ? m_controls : m_columns);
}

// Probes up to the first three ports of a dev process and keeps each answer by port number, so a
// later hover skips the ports already answered. With ports 3000, 3001, 3002 and 3003 the last is
// not asked. The callback rebuilds the row because help texts, menu entries and the click target
// read m_probes.
void PortRowView::probePorts()
{
    if (m_row.group != ProcessGroup::dev)
        return;
    for (qint64 port : m_row.ports.mid(0, probedPorts)) {
        if (m_probes.contains(port))
            continue;
        whenFinished(PortProbe::shared().probe(port), this, [this, port](const ProbeResult& result) {
            m_probes.insert(port, shown(result));
            rebuild();
            applyHover();
        });
    }
}

// Chooses the first port, in row order, whose probe returned a status, and otherwise the first
// port. With 9229 and 3000, where just 3000 gave a status, a click opens 3000; before the probes
// finish it opens 9229. Rows outside the dev group and rows without ports have no click target.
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

// A row marked as system is not stopped here: a copy of it goes out through requestConfirmation
// and the monitor is not called. Its last field stays empty because no group members have been
// read. Other rows are stopped at once.
void PortRowView::perform(bool force, bool wholeGroup)
{
    if (m_isSystem) {
        requestConfirmation(PendingKill {m_row, force, wholeGroup, {}});
        return;
    }
    // A new stop replaces a shown failure.
    m_groupRefusal.reset();
    // The refusal is cleared before this call, so a rebuild set off by the new kill state no
    // longer finds it in failure().
    if (m_monitor)
        m_monitor->kill(m_row, wholeGroup, force);
}

// Reads the group members in a worker, then either asks for confirmation with that list or shows
// the refusal in the error line. Unlike perform(), it asks whether or not the row is marked as
// system.
void PortRowView::stopGroup()
{
    using Members = std::variant<QStringList, ProcessKiller::GroupRefusal>;
    // A copy, since setRow may replace m_row while the worker runs and the confirmation must
    // concern the process that was clicked.
    const PortRow row = m_row;
    // Reading the group scans the process table: off the main thread.
    auto promise = std::make_shared<QPromise<Members>>();
    QFuture<Members> future = promise->future();
    promise->start();
    // The pool takes the lambda as a copyable std::function and QPromise can only be moved, hence
    // the shared pointer. The worker holds the promise and the pid but not this view, so it may
    // outlive the row.
    QThreadPool::globalInstance()->start([promise, pid = row.pid] {
        promise->addResult(ProcessKiller::groupMembers(pid));
        promise->finish();
    });
    whenFinished(future, this, [this, row](const Members& members) {
        if (const auto* refusal = std::get_if<ProcessKiller::GroupRefusal>(&members)) {
            showFailure(refusal->message);
            return;
        }
        requestConfirmation(PendingKill {row, false, true, std::get<QStringList>(members)});
    });
}

void PortRowView::showFailure(const QString& message)
{
    m_groupRefusal = message;
    rebuild();
    applyHover();
}

// A refusal is kept in this view, so it is cleared and redrawn here; a failed stop is the
// monitor's state, and the monitor is asked to drop it.
void PortRowView::dismissError()
{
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
    confirmation.title = (count == 1 ? tr("Stop %n dev process in %1?", nullptr, count)
                                     : tr("Stop %n dev processes in %1?", nullptr, count))
                             .arg(DisplayText::oneLine(project));
    confirmation.message = ProcessList::willStop(names);
    // Holds the monitor and a copy of the rows, not this view, so a confirmed action does not
    // depend on the row view still existing and acts on the same rows the message listed.
    confirmation.action = [monitor = m_monitor, rows] {
        if (monitor)
            monitor->cleanUp(rows);
    };
    confirm(std::move(confirmation));
}

// A dev row with project shop, subpath web and branch main gives "shop › web · main". Other rows
// show the working folder, or the command line if abbreviatePath returns nothing. The result can
// be empty, and rebuild() then leaves this text out.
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

// The first line falls back from the command line to the executable path and then to the name. The
// last line appears only when clickPort() has a target, so the hint agrees with what a click does.
QString PortRowView::tooltip() const
{
    QStringList lines;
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

// Speaks the row as one comma-separated text, including a shown error, so it has to be made again
// when figures or state change.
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
    // Below 10 the figure is given one decimal, from 10 up none: 9.4 reads 9.4%, 12.3 reads 12%.
    if (m_row.cpuPercent)
        cpu = Formatters::fixed(*m_row.cpuPercent, *m_row.cpuPercent >= 10 ? 0 : 1) + u'%';
    parts.append(QStringLiteral("CPU ") + cpu);
    parts.append(QStringLiteral("RAM ")
        + (m_row.memoryBytes ? ColumnHeaders::memoryCount(*m_row.memoryBytes) : QStringLiteral("—")));
    if (const std::optional<QString> message = failure())
        parts.append(*message);
    // Cleaned in one pass after the last part is added, so a new part appended above needs no
    // cleaning of its own.
    for (QString& part : parts)
        part = DisplayText::oneLine(part);
    return parts.join(QStringLiteral(", "));
}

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

// Builds a new menu from the row as it is now; the caller shows and frees it. Folder, PID and
// ports are captured by value, while the stop entries go through perform() or stopGroup() and use
// m_row as it is at the click.
QMenu* PortRowView::makeContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const PortRow row = m_row;
    if (row.isKillable) {
        menu->addAction(tr("Stop (SIGTERM)"), this, [this] { perform(false, false); });
        menu->addAction(tr("Force Kill (SIGKILL)"), this, [this] { perform(true, false); });
        menu->addAction(tr("Stop the whole process group"), this, &PortRowView::stopGroup);
    }
    // The project's other processes are not part of this row, so the monitor's full list is
    // needed. A project with a single match gets no entry of its own.
    const QList<PortRow> devRows = m_monitor ? PortMonitor::devRows(row, m_monitor->rows()) : QList<PortRow> {};
    if (row.group == ProcessGroup::dev && row.project && devRows.size() > 1) {
        const QString project = *row.project;
        menu->addAction(
            tr("Stop all dev processes in %1 (%2)").arg(DisplayText::oneLine(project), QString::number(devRows.size())),
            this, [this, project, devRows] { stopProject(project, devRows); });
    }
    if (row.isKillable || devRows.size() >= 2)
        menu->addSeparator();
    for (qint64 port : row.ports)
        menu->addAction(tr("Open localhost:%1").arg(port), this, [port] { openInBrowser(port); });
    menu->addAction(
        tr("Copy PID"), this, [pid = row.pid] { QApplication::clipboard()->setText(QString::number(pid)); });
    if (row.cwd && *row.cwd != QStringLiteral("/")) {
        const QString folder = *row.cwd;
        if (const std::optional<Editor> editor
            = EditorLauncher::preferred(m_settings ? m_settings->editorBundleID() : std::nullopt)) {
            menu->addAction(tr("Open in %1").arg(editor->name), this, [folder, editor = *editor] {
                // The folder may vanish while the menu is open, so it is checked at the click.
                if (QFileInfo(folder).isDir())
                    EditorLauncher::open(folder, editor);
            });
        }
        menu->addAction(tr("Show in file manager"), this, [folder] { FileManager::showFolder(folder); });
    }
    return menu;
}

// Makes the line's content anew and points m_cpu, m_memory, m_columns, m_controls, m_open, m_kill
// and m_place at the new widgets, so none of these may be kept across a call. m_line and the
// container rows survive.
void PortRowView::rebuild()
{
    // Recorded so that the killStatesChanged handler can tell whether the drawn state is out of
    // date.
    m_shownState = killState();
    auto* outer = static_cast<QHBoxLayout*>(m_line->layout());
    if (m_content) {
        outer->removeWidget(m_content);
        // A rebuild can run inside an event of the old widgets, as when a click on the error line
        // reaches dismissError(). deleteLater lets that event finish before they go, and hide()
        // takes them off the screen meanwhile.
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = new QWidget;
    m_content->setAttribute(Qt::WA_TranslucentBackground);
    outer->addWidget(m_content);
    auto* line = new QHBoxLayout(m_content);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);

    // Port column.
    auto* portColumn = new QWidget;
    portColumn->setFixedWidth(56);
    auto* ports = new QVBoxLayout(portColumn);
    // The first port stands on the name's baseline.
    const int baseline = QFontMetrics(Typography::name()).ascent() - QFontMetrics(Typography::port()).ascent();
    // With ascents of 13 and 11 the ports start 2 pixels lower; a negative difference counts as 0.
    ports->setContentsMargins(0, std::max(0, baseline), 0, 0);
    ports->setSpacing(2);
    for (const QString& text : PortColumn::lines(m_row.ports))
        ports->addWidget(label(text, Typography::port(), Palette::ink, false));
    ports->addStretch(1);
    line->addWidget(portColumn, 0);

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    line->addLayout(text, 1);

    // Title row: the title group, then the numbers or the controls.
    auto* title = new QHBoxLayout;
    title->setSpacing(4);
    auto* group = new QHBoxLayout;
    group->setSpacing(6);
    auto* name = label(m_row.name, Typography::name(), Palette::ink, false);
    name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    group->addWidget(name, 0, Qt::AlignVCenter);
    if (m_row.framework)
        group->addWidget(new Pill(*m_row.framework), 0, Qt::AlignVCenter);
    for (const LeftoverTag& tag : LeftoverTag::tags(m_row.flags))
        group->addWidget(new LeftoverPill(tag, m_row.startSec), 0, Qt::AlignVCenter);
    if (m_row.inboundConnections >= 1) {
        auto* connections = new QWidget;
        auto* box = new QHBoxLayout(connections);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(2);
        box->addWidget(new SymbolView(QStringLiteral("arrow.left.arrow.right"), Typography::meta(), Palette::muted));
        box->addWidget(label(QString::number(m_row.inboundConnections), Typography::meta(), Palette::muted));
        const int count = int(m_row.inboundConnections);
        connections->setToolTip(DisplayText::tooltip(count == 1
                ? tr("%n open connection to this process", nullptr, count)
                : tr("%n open connections to this process", nullptr, count)));
        group->addWidget(connections, 0, Qt::AlignVCenter);
    }
    group->addStretch(1);
    title->addLayout(group, 1);
    title->addSpacing(4);

    m_columns = new QWidget;
    auto* columns = new QHBoxLayout(m_columns);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    m_cpu = label(QString(), Typography::meta(), Palette::ink2, false);
    m_memory = label(QString(), Typography::meta(), Palette::ink2, false);
    // The labels start empty and are filled by the same code setRow uses, so both paths give the
    // same look.
    showFigures();
    for (ThemeLabel* cell : {m_cpu, m_memory}) {
        // Fixed widths keep the figures of different rows in line. Two cells of 52 make the 104
        // that the shared place reserves below.
        cell->setFixedSize(52, cell->sizeHint().height());
        cell->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        columns->addWidget(cell);
    }

    m_controls = new QWidget;
    auto* controls = new QHBoxLayout(m_controls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(4);
    controls->addStretch(1);
    // A row without ports makes no button. Without this reset the test below would add the old
    // one, which is waiting to be deleted.
    m_open = nullptr;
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
        // The menu is a child of the button, and the button is the context of the popup
        // connection, so all of them go together at the next rebuild.
        auto* menu = new QMenu(button);
        for (qint64 port : m_row.ports) {
            QString entry = QStringLiteral("localhost:") + QString::number(port);
            if (const auto it = m_probes.constFind(port); it != m_probes.constEnd())
                entry += QStringLiteral(" — ") + it->summary();
            menu->addAction(entry, this, [port] { openInBrowser(port); });
        }
        connect(button, &QAbstractButton::clicked, button,
            [button, menu] { menu->popup(button->mapToGlobal(QPoint(0, button->height()))); });
        m_open = button;
    }
    if (m_open)
        controls->addWidget(m_open, 0, Qt::AlignVCenter);

    // No state and Failed both reach the last branch, so a failed stop can be tried again from the
    // same button.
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
        stop->setEnabled(m_row.isKillable);
        stop->setHelp(killHelp());
        // Alt is read at the click, not when the button is made: held down, it asks for a forced
        // stop.
        connect(stop, &QAbstractButton::clicked, this,
            [this] { perform(QGuiApplication::keyboardModifiers().testFlag(Qt::AltModifier), false); });
        m_kill = stop;
    }
    controls->addWidget(m_kill, 0, Qt::AlignVCenter);

    auto* place = new QWidget;
    // Figures and controls share one place, so switching between them does not shift the title.
    m_place = new QStackedLayout(place);
    m_place->addWidget(m_columns);
    m_place->addWidget(m_controls);
    place->setMinimumWidth(104);
    title->addWidget(place, 0, Qt::AlignVCenter);
    text->addLayout(title);

    // Detail line: the project or folder, and the agent that started it.
    const std::optional<QString> detailText = detail();
    if (detailText || m_row.owner) {
        auto* details = new QHBoxLayout;
        details->setSpacing(6);
        if (detailText) {
            auto* view = label(*detailText, Typography::meta(), Palette::muted, false);
            view->setElideMode(Qt::ElideMiddle);
            details->addWidget(view, 1);
        }
        if (m_row.owner) {
            auto* owner = new QHBoxLayout;
            owner->setSpacing(2);
            owner->addWidget(new SymbolView(QStringLiteral("sparkles"), Typography::small(), Palette::faint));
            owner->addWidget(label(*m_row.owner, Typography::small(), Palette::faint, false));
            details->addLayout(owner, detailText ? 0 : 1);
        }
        if (!detailText)
            details->addStretch(1);
        text->addLayout(details);
    }

    // Error line: a failed stop or a refused group stop, until clicked.
    if (const std::optional<QString> message = failure()) {
        auto* error = label(*message, Typography::small(), Palette::red, false);
        error->setWrapping(true);
        error->setMaximumLines(2);
        error->setToolTip(DisplayText::tooltip(tr("Click to dismiss")));
        error->installEventFilter(m_line);
        // PortProcessLine::eventFilter and errorLine() recognise the label by this name, so it
        // must stay the same in all three places.
        error->setObjectName(QStringLiteral("errorLine"));
        text->addWidget(error);
    }

    m_line->setToolTip(DisplayText::tooltip(tooltip()));
    applyAccessibility();
    linkPointer(m_line, clickPort().has_value());
    // The new stacked layout starts on m_columns, so the choice is made again; without this, a
    // rebuild under the pointer would hide the buttons.
    applyHover();
}

// Offers without a mouse what the line offers with one. The stop entries follow the buttons: Force
// in NeedsForce, nothing while Terminating, and the plain stop with no state or after a failure,
// provided the row is killable. Label and actions are fixed at the time of the call, so it has to
// run again when selection, figures, ports, probes or kill state change.
void PortRowView::applyAccessibility()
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
    const std::optional<KillState> state = killState();
    if (state && state->kind == KillState::Kind::NeedsForce)
        accessibility.actions.append({tr("Force"), [this] { perform(true, false); }});
    else if ((!state || state->kind == KillState::Kind::Failed) && m_row.isKillable)
        accessibility.actions.append({tr("Stop (SIGTERM)"), [this] { perform(false, false); }});
    if (failure())
        accessibility.actions.append({tr("Dismiss the error"), [this] { dismissError(); }});
    RowAccessibility::apply(m_line, std::move(accessibility));
}

// Container rows lie below m_line in m_stack and are replaced as a set. ContainerRowView takes the
// monitor by reference, so without a monitor the old rows are removed and no new ones are made.
void PortRowView::rebuildContainers()
{
    for (ContainerRowView* view : m_containers) {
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

// The line keeps a reference to its row and must not be used after it. Both values start at 0,
// neither hovered nor selected, and their changes repaint the line, which is how animateTo() in
// PortRowView becomes visible.
PortProcessLine::PortProcessLine(PortRowView& row)
    : m_row(row)
    , m_hover(new MotionValue(0, this))
    , m_bar(new MotionValue(0, this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(28);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(0);
    connect(m_hover, &MotionValue::changed, this, qOverload<>(&QWidget::update));
    connect(m_bar, &MotionValue::changed, this, qOverload<>(&QWidget::update));
}

// Selection goes before hover and is filled at full strength at once. Hover and the 2 pixel bar at
// the left scale their alpha by the animation value, so at 0.5 they are half as strong. The bar is
// tested on its own and can still fade out after the selection has gone.
void PortProcessLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_row.isSelected())
        painter.fillRect(rect(), Palette::selection.resolve(this));
    else if (m_hover->value() > 0)
        painter.fillRect(rect(), scaledAlpha(Palette::hover.resolve(this), m_hover->value()));
    if (m_bar->value() > 0)
        painter.fillRect(QRectF(0, 0, 2, height()), scaledAlpha(Palette::ink.resolve(this), m_bar->value()));
}

// rebuild() installs this filter on the error label. Press and release are both consumed, so
// neither travels up from the label to mouseReleaseEvent, which would open the port.
bool PortProcessLine::eventFilter(QObject* watched, QEvent* event)
{
    // A click on the error line dismisses it and opens nothing.
    if (watched->objectName() == QStringLiteral("errorLine")) {
        if (event->type() == QEvent::MouseButtonRelease) {
            m_row.dismissError();
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress)
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

// A release outside the line does not count, so a press can be called off by moving away first.
void PortProcessLine::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        m_row.openClickPort();
    QWidget::mouseReleaseEvent(event);
}

void PortProcessLine::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = m_row.makeContextMenu(this);
    // popup() returns at once, so the menu has to free itself on closing; otherwise each right
    // click would leave one more child on the line.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

} // namespace pomarel
