/*
 * Shows one agent's hook at a time and installs it, with file work done in the background and its
 * answers applied to the widgets afterwards. Selecting an agent, a change to the watched file and
 * a finished apply all lead to refresh, which starts a look at the file; showState stores the
 * answer and turns it into a message. The buttons are drawn by refreshButtons from m_state,
 * m_copied, m_expanded, m_applyError and the busy flags, so code that changes one of these calls
 * it afterwards. Looks are numbered, since several may be under way at once.
 */
#include "UI/settings/HooksSection.h"

#include "Platform/BackgroundTask.h"
#include "Services/Hooks/AgentEventCenter.h"
#include "UI/kit/FadeIn.h"
#include "UI/kit/ViewTransition.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/kit/PanelButton.h"
#include "UI/settings/SettingsCardRow.h"
#include "UI/settings/SettingsFooter.h"
#include "UI/settings/SettingsMenu.h"
#include "UI/settings/SettingsNote.h"
#include "UI/settings/SettingsRow.h"
#include "UI/settings/SnippetBox.h"

#include <QClipboard>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace pomarel {

namespace {

// How long the copy button reads "Copied" before it goes back to "Copy", in milliseconds.
constexpr int kCopiedMs = 2000;

PanelButtonStyle secondary()
{
    return {PanelButtonStyle::Kind::secondary, {}, {}};
}

} // namespace

// The list of hooks must not be empty: its first row is the initial selection and the fallback in
// hook(). m_selected is initialized from m_hooks, so m_hooks has to stay declared before it in the
// class.
HooksSection::HooksSection(AgentEventCenter* events, bool expanded, const QString& home, QWidget* parent)
    : SettingsGroup(tr("Hooks (exact, instant)"), std::nullopt, parent)
    , m_events(events)
    , m_home(home)
    , m_hooks(AgentEventURL::hooks())
    , m_selected(m_hooks.first().name)
    , m_expanded(expanded)
    , m_menu(nullptr)
    , m_file(new ThemeLabel(QString(), Typography::value(), Palette::ink2))
    , m_view(new PanelButton(QString(), secondary()))
    , m_copy(new PanelButton(QString(), secondary()))
    , m_apply(new PanelButton(QString(), secondary()))
    , m_message(new SettingsNote(QString()))
    , m_snippet(new SnippetBox)
    , m_lastEvent(new ThemeLabel(QString(), Typography::value(), Palette::muted))
    , m_watch(new QFileSystemWatcher(this))
{
    m_changed.setSingleShot(true);
    // Each change restarts the wait, so the look comes 250 ms after the last one: changes at 0,
    // 100 and 200 ms give a single look at 450 ms.
    m_changed.setInterval(250);
    connect(&m_changed, &QTimer::timeout, this, &HooksSection::refresh);
    // The overload without arguments is named because start also has one taking an interval; the
    // path the signal carries is dropped.
    connect(m_watch, &QFileSystemWatcher::fileChanged, &m_changed, qOverload<>(&QTimer::start));
    connect(m_watch, &QFileSystemWatcher::directoryChanged, &m_changed, qOverload<>(&QTimer::start));
    QVariantList names;
    for (const AgentEventURL::Hook& row : std::as_const(m_hooks))
        names.append(row.name);
    // Agent names come from data and are shown as written.
    m_menu = new SettingsMenu(tr("Agent"), names, [](const QVariant& option) { return option.toString(); });
    addRow(new SettingsRow(tr("Agent"), std::nullopt, SettingsRowReading::control, m_menu));

    m_file->setElideMode(Qt::ElideMiddle);
    m_message->setWrapping(true);
    m_snippet->editor()->setAccessibleName(tr("Hook snippet"));
    m_snippet->setVisible(m_expanded);
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    line->addWidget(m_file, 1);
    line->addSpacing(8);
    line->addWidget(m_view);
    line->addWidget(m_copy);
    line->addWidget(m_apply);
    column->addLayout(line);
    column->addWidget(m_message);
    column->addWidget(m_snippet);
    addRow(new SettingsCardRow(box));
    addRow(new SettingsRow(tr("Last event"), std::nullopt, SettingsRowReading::value, m_lastEvent));
    setFooter(new SettingsFooter(
        tr("Apply puts the hook in the agent's config file; new agent sessions pick it up. Claude Code's hook also lets "
           "your phone answer its permissions, questions and plans."),
        tr("Apply merges the hook into the agent's settings (Claude Code, Codex, Gemini CLI, Antigravity, Droid, Qwen "
           "Code, Devin CLI, Junie CLI) or writes Pomarel's own file (Copilot CLI, opencode, Kilo Code), and keeps the "
           "file as it was next to it, ending in .pomarel-backup. The hooks of Antigravity, Qwen Code, Devin CLI, Junie "
           "CLI and Copilot CLI only report what the agent does; the phone answers their dialogs, Devin's aside, with "
           "their keys, in a terminal Pomarel can type into. Junie runs hooks only in its Early Access build. The "
           "opencode and Kilo Code plugin also hands their permissions and questions to the phone, while the "
           "terminal's dialog stays up. Codex runs a new hook only once you trust it in Codex. A Codex session on "
           "Codex's background server (its default) reports through the server, hook or not, and the phone answers "
           "its approvals and questions there. Hermes, Kiro and Aider: copy the snippet into their config file. Other "
           "agents have no hooks yet; their status is estimated from CPU."),
        tr("Hooks (exact, instant)")));

    connect(m_menu, &SettingsMenu::chosen, this, [this](const QVariant& option) { select(option.toString()); });
    connect(m_view, &QAbstractButton::clicked, this, &HooksSection::toggleExpanded);
    connect(m_copy, &QAbstractButton::clicked, this, &HooksSection::copy);
    connect(m_apply, &QAbstractButton::clicked, this, &HooksSection::apply);
    // The event center may be null; the last event line then stays at "none yet".
    if (m_events)
        connect(m_events, &AgentEventCenter::lastHookEventChanged, this, &HooksSection::refreshLastEvent);
    refreshLastEvent();
    refresh();
}

// Returns a reference into m_hooks, found by name. A name that matches no row gives the first one,
// so callers always get a row.
const AgentEventURL::Hook& HooksSection::hook() const
{
    for (const AgentEventURL::Hook& row : m_hooks) {
        if (row.name == m_selected)
            return row;
    }
    return m_hooks.first();
}

// An unknown name is stored as it is, and hook() then falls back to the first row. Choosing the
// row already selected does nothing, which keeps its message and its "Copied" label.
void HooksSection::select(const QString& name)
{
    if (name == m_selected)
        return;
    m_selected = name;
    m_copied = false;
    m_applyError.reset(); // the other row's; this row's comes with its look
    refresh();
}

void HooksSection::refresh()
{
    // An agent's settings file can be large: it is read off the main thread.
    const AgentEventURL::Hook row = hook();
    // Takes a number for this look. If a second agent is chosen while look 4 runs, m_looks becomes
    // 5 and the answer to 4 is dropped when it arrives.
    const int look = ++m_looks;
    m_checking = true;
    // Watching is set up before the read starts, so a change made during the read still brings
    // another look.
    watchFile();
    refreshButtons();
    struct Look {
        HookInstaller::State state;
        JSONSettingsFile::Problem problem;
    };
    whenFinished(runInBackground([row, home = m_home] {
        // Starting values; the installer fills in the problem through the pointer, and showState
        // reads it only when the state is unreadable.
        Look look {HookInstaller::State::notInstalled, JSONSettingsFile::Problem::cannotRead};
        look.state = HookInstaller::state(row, home, &look.problem);
        return look;
    }),
        this, [this, look](const Look& found) {
            // An outdated answer must not clear m_checking either: the newer look is still
            // running, and Apply stays disabled until it ends.
            if (look != m_looks)
                return;
            m_checking = false;
            showState(found.state, found.problem);
        });
}

// Rebuilds the watch list from nothing on every look. This is needed even for the same agent, as
// QFileSystemWatcher stops watching a file once it is removed or renamed, which is how many
// programs replace a file when saving.
void HooksSection::watchFile()
{
    // The two lists are copies, so removing paths doesn't disturb the loop. An empty list is
    // skipped because removePaths prints a warning for one.
    for (const QStringList& watched : {m_watch->files(), m_watch->directories()}) {
        if (!watched.isEmpty())
            m_watch->removePaths(watched);
    }
    const AgentEventURL::Hook& row = hook();
    // With the manual method Pomarel doesn't write the file, so there is nothing to follow.
    if (row.method == HookInstaller::Method::manual)
        return;
    // The folder tells a file replaced, made or removed; the file itself an
    // edit in place.
    const QString file = HookInstaller::filePath(row, m_home);
    // A path that doesn't exist can't be watched. When only the folder is there, the file's
    // creation shows up as a folder change, and the look that follows adds the file too.
    for (const QString& path : {QFileInfo(file).absolutePath(), file}) {
        if (QFileInfo::exists(path))
            m_watch->addPath(path);
    }
}

// Takes the result of a finished look. It sets or clears m_applyError in every case, so a message
// from an earlier look or a failed apply doesn't outlive a look that finds the file in order.
void HooksSection::showState(HookInstaller::State state, JSONSettingsFile::Problem problem)
{
    using Problem = JSONSettingsFile::Problem;
    const AgentEventURL::Hook& row = hook();
    m_state = state;
    if (m_state == HookInstaller::State::unreadable) {
        // The switch has no default, so a compiler that warns about unhandled enum values can
        // point out a new problem without a message.
        switch (problem) {
        case Problem::notJSON:
            m_applyError = tr("%1 isn't valid JSON, so Pomarel won't change it. Fix it, or copy the snippet in by "
                              "hand.")
                               .arg(row.file);
            break;
        case Problem::notObject:
            m_applyError = tr("%1 is valid JSON but not an object of settings, so Pomarel won't change it. Fix it, "
                              "or copy the snippet in by hand.")
                               .arg(row.file);
            break;
        case Problem::unexpectedShape:
            m_applyError = tr("%1 holds hook settings of a shape Pomarel doesn't know, so it won't change them. Copy "
                              "the snippet in by hand.")
                               .arg(row.file);
            break;
        case Problem::notUTF8:
            m_applyError = tr("%1 isn't UTF-8 text, so Pomarel won't change it. Fix it, or copy the snippet in by "
                              "hand.")
                               .arg(row.file);
            break;
        case Problem::tooLarge:
            // The limit is shown in whole MiB by integer division; 4194304 bytes, for example,
            // would read as 4.
            m_applyError = tr("%1 is larger than %2 MiB, too large for a settings file, so Pomarel won't change it.")
                               .arg(row.file)
                               .arg(JSONSettingsFile::maxBytes / (1024 * 1024));
            break;
        case Problem::notRegularFile:
            m_applyError = tr("%1 isn't a regular file (it is a FIFO, a device, a folder or a socket), so Pomarel "
                              "won't read or change it.")
                               .arg(row.file);
            break;
        case Problem::changedWhileRead:
            m_applyError = tr("%1 changed while Pomarel was reading it; it looks again when the other program is "
                              "done.")
                               .arg(row.file);
            break;
        case Problem::linkRefused:
            m_applyError = tr("%1 is a symbolic link in another user's folder; run as root, Pomarel doesn't follow "
                              "it.")
                               .arg(row.file);
            break;
        case Problem::cannotRead:
            m_applyError = tr("Pomarel can't read %1, so it won't change it. Copy the snippet in by hand.")
                               .arg(row.file);
            break;
        }
    } else if (m_state == HookInstaller::State::notWritable)
        m_applyError = tr("%1 can't be written (it is read-only or has other links), so Pomarel won't change it. "
                          "Copy the snippet in by hand.")
                           .arg(row.file);
    else
        m_applyError.reset();
    refreshButtons();
}

// Redraws everything that depends on the selected row or the flags, without touching the file, so
// it is cheap enough to call after any change of state.
void HooksSection::refreshButtons()
{
    const AgentEventURL::Hook& row = hook();
    m_menu->setSelection(row.name);
    m_file->setText(row.file);
    m_file->setToolTip(row.file);
    m_snippet->setText(row.snippet);
    m_view->setText(m_expanded ? tr("Hide") : tr("View"));
    m_copy->setText(m_copied ? tr("Copied") : tr("Copy"));
    const bool manual = row.method == HookInstaller::Method::manual;
    const bool installed = m_state == HookInstaller::State::installed;
    m_apply->setVisible(!manual);
    m_apply->setText(installed ? tr("Applied") : tr("Apply"));
    m_apply->setStyle({installed ? PanelButtonStyle::Kind::secondary : PanelButtonStyle::Kind::primary, {}, {}});
    // Off while a look or a write is running as well as when the hook is in place, so a click
    // can't act on a state that is still being found out.
    m_apply->setEnabled(!installed && !isBusy());
    m_apply->setToolTip(
        tr("Writes the hook into %1. The file as it was is kept next to it, ending in .pomarel-backup.").arg(row.file));
    m_message->setText(m_applyError.value_or(QString()));
    m_message->setVisible(m_applyError.has_value());
    // The labels change length, as from "Copy" to "Copied", so the layout is told to ask for the
    // sizes again.
    for (PanelButton* button : {m_view, m_copy, m_apply})
        button->updateGeometry();
}

void HooksSection::refreshLastEvent()
{
    // A missing center, no event so far and an empty text all end up as "none yet".
    const std::optional<QString> last = m_events ? m_events->lastHookEvent() : std::nullopt;
    m_lastEvent->setText(last && !last->isEmpty() ? *last : tr("none yet"));
}

void HooksSection::toggleExpanded()
{
    m_expanded = !m_expanded;
    refreshButtons();
    if (m_expanded) {
        // Shown before the fade starts, since a hidden widget would have nothing to fade in.
        m_snippet->show();
        fadeIn(m_snippet, Motion::fade);
        return;
    }
    // With reduced motion the box goes at once, with no transition to wait for.
    if (Theme::instance().reduceMotion()) {
        m_snippet->hide();
        return;
    }
    // It fades out where it stands and only then gives its room back; a View
    // pressed meanwhile takes the fade over.
    QPointer<SnippetBox> box = m_snippet;
    ViewTransition::of(m_snippet)->runTo({0, {}, 1}, Motion::fade, [box] {
        // The callback runs after the fade, when the box may already be gone; the QPointer is null
        // in that case.
        if (!box)
            return;
        box->hide();
        // Puts the transition back to its default state once the box is hidden, so the faded-out
        // values don't stay on it.
        ViewTransition::of(box)->jumpTo({});
    });
}

void HooksSection::copy()
{
    QGuiApplication::clipboard()->setText(hook().snippet);
    m_copied = true;
    refreshButtons();
    // The timer belongs to the row that was copied. If another is selected when it fires, it
    // leaves the label alone, as select has already reset it.
    const QString kept = m_selected;
    QTimer::singleShot(kCopiedMs, this, [this, kept] {
        if (m_selected != kept)
            return;
        m_copied = false;
        refreshButtons();
    });
}

// Writes the hook in the background and then, as a rule, looks at the file again, so the state
// shown is what was found in the file and not assumed from the write.
void HooksSection::apply()
{
    if (isBusy())
        return;
    // Kept by value: the write runs on another thread, and its answer is compared with the
    // selection of that later moment.
    const AgentEventURL::Hook row = hook();
    m_applying = true;
    refreshButtons();
    whenFinished(runInBackground([row, home = m_home] { return HookInstaller::apply(row, home); }), this,
        [this, row](const std::optional<HookInstaller::ApplyError>& failure) {
            m_applying = false;
            // On success the new look shows the hook as applied. For an unreadable or unwritable
            // file, showState has the fuller message. If another row is selected by now, this
            // failure isn't about it, so its text must not appear there.
            if (!failure || failure->error == HookInstaller::InstallError::unreadable
                || failure->error == HookInstaller::InstallError::notWritable || row.name != m_selected) {
                refresh();
                return;
            }
            // Other failures are shown directly, without a new look, because showState would clear
            // the message when the file itself can be read and written.
            m_applyError = tr("Couldn't write %1: %2").arg(row.file, failure->message);
            refreshButtons();
        });
}

} // namespace pomarel
