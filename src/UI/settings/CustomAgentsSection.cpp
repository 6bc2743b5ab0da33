/*
 * Manages the list of agent commands the user adds to the built-in ones. Typed text is reduced to
 * a bare program name and checked by command(), which decides both whether Add is enabled and what
 * gets stored. Adding and removing change the list in the settings, and the settings' change
 * signal rebuilds the rows and checks the field again. Names of shells, interpreters and system
 * programs are refused with a visible explanation.
 */
#include "UI/settings/CustomAgentsSection.h"

#include "Model/AgentKind.h"
#include "Services/Settings/AppSettings.h"
#include "UI/kit/QuietButton.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/kit/PanelButton.h"
#include "UI/settings/InfoButton.h"
#include "UI/settings/SettingsCardRow.h"
#include "UI/settings/SettingsFieldWell.h"
#include "UI/settings/SettingsFooter.h"
#include "UI/settings/SettingsNote.h"
#include "UI/settings/SettingsRow.h"
#include "UI/settings/SettingsRowNote.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSet>
#include <QVBoxLayout>

namespace pomarel {

namespace {

// Counts every character Qt treats as a space, so tabs and no-break spaces are found too.
bool hasWhitespace(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

} // namespace

// Lays out the group, connects the signals, then fills the rows and the field state once by hand,
// since neither signal has fired yet.
CustomAgentsSection::CustomAgentsSection(AppSettings& settings, QWidget* parent)
    : SettingsGroup(tr("Recognised agents"), std::nullopt, parent)
    , m_settings(settings)
    , m_builtIn(new InfoButton(tr("Show the agents"), [] { return builtInList(); }))
    , m_rowsBox(new QWidget)
    , m_field(new QLineEdit)
    , m_add(new PanelButton(tr("Add"), {PanelButtonStyle::Kind::secondary, {}, {}}))
    , m_refusal(new SettingsRowNote(QString(), true))
{
    auto* count = new QWidget;
    auto* countLayout = new QHBoxLayout(count);
    countLayout->setContentsMargins(0, 0, 0, 0);
    countLayout->setSpacing(6);
    countLayout->addWidget(new ThemeLabel(tr("%n agents", nullptr, AgentKind::builtInCount), Typography::value(), Palette::ink2));
    countLayout->addWidget(m_builtIn);
    addRow(new SettingsRow(tr("Recognised automatically"), std::nullopt, SettingsRowReading::separate, count));

    auto* rows = new QVBoxLayout(m_rowsBox);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    addRow(m_rowsBox);

    auto* well = new SettingsFieldWell(tr("Command, e.g. myagent"), m_field);
    m_field->setAccessibleName(tr("Command, e.g. myagent"));
    addRow(new SettingsCardRow(SettingsFieldWell::withButton(well, m_add)));
    addRow(m_refusal);
    setFooter(new SettingsFooter(
        tr("Add the command of any other agent CLI; its program's full name is matched, however long. Its status is "
           "estimated from CPU."),
        std::nullopt, QString()));

    connect(m_field, &QLineEdit::textChanged, this, &CustomAgentsSection::refreshField);
    connect(m_field, &QLineEdit::returnPressed, this, &CustomAgentsSection::add);
    connect(m_add, &QAbstractButton::clicked, this, &CustomAgentsSection::add);
    // The field is checked again as well as the rows: removing a command can make the typed name
    // acceptable, and adding one can make it a duplicate.
    connect(&m_settings, &AppSettings::customAgentCommandsChanged, this, [this] {
        rebuildRows();
        refreshField();
    });
    rebuildRows();
    refreshField();
}

// Reduces the draft to a program name and then applies the refusals in turn. It reads no widget or
// setting itself, so the caller passes the list of added commands.
std::optional<QString> CustomAgentsSection::command(const QString& draft, const QStringList& added)
{
    // Empty parts are dropped, so leading, doubled and trailing slashes do not matter: "
    // /usr/bin/myagent/ " gives usr, bin, myagent, and the last one is used. An empty draft or "/"
    // leaves no parts.
    const QStringList pieces = draft.trimmed().split(u'/', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    const QString name = pieces.last();
    // Whitespace inside the name means arguments or several words, such as "myagent --fast", which
    // is not a single program name. Both this duplicate test and the built-in test below are
    // case-sensitive.
    if (name.isEmpty() || hasWhitespace(name) || added.contains(name))
        return std::nullopt;
    for (const AgentKind& kind : AgentKind::builtIn()) {
        if (kind.commands().contains(name))
            return std::nullopt;
    }
    // These names are refused as well; refreshField() makes the same test to explain the refusal
    // to the user.
    if (isCommonProgram(name))
        return std::nullopt;
    return name;
}

bool CustomAgentsSection::isCommonProgram(const QString& name)
{
    // Built once, on the first call, and shared by later ones; the check runs on each change of
    // the field.
    static const QSet<QString> programs {
        // shells
        "sh", "bash", "dash", "zsh", "fish", "ksh", "mksh", "csh", "tcsh", "ash", "busybox", "nu", "pwsh", "elvish",
        "xonsh",
        // interpreters and runtimes
        "node", "nodejs", "deno", "bun", "python", "python2", "python3", "pypy", "pypy3", "ruby", "perl", "php",
        "lua", "luajit", "java", "dotnet", "Rscript", "R", "tclsh", "wish", "osascript", "uv", "uvx", "npm", "npx",
        "pnpm", "yarn", "pip", "pip3", "pipx", "go", "cargo", "make",
        // system programs and terminals
        "init", "systemd", "sshd", "ssh", "sudo", "su", "doas", "login", "agetty", "getty", "cron", "crond", "dbus-daemon",
        "Xorg", "Xwayland", "env", "nohup", "setsid", "timeout", "tmux", "screen", "sleep", "cat", "tail", "less",
        "git", "vim", "nvim", "vi", "nano", "emacs", "top", "htop", "watch", "xargs", "kill", "ps", "pomarel"};
    if (programs.contains(name))
        return true;
    // Versioned interpreters: python3.12, node20, perl5.36, ruby3.2 …
    static const QRegularExpression versioned(QStringLiteral("^(python|pypy|node|ruby|perl|php|lua)[0-9.]+$"));
    // The anchors require the whole name to match, with at least one digit or dot after the
    // interpreter. "python3.12" and "node20" match, while "node20-agent" does not and stays usable
    // as an agent name.
    return versioned.match(name).hasMatch();
}

// The grid is created without a parent, so whoever receives it must take ownership.
QWidget* CustomAgentsSection::builtInList()
{
    constexpr int columnWidth = 120;
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setHorizontalSpacing(8);
    layout->setVerticalSpacing(6);
    const QList<AgentKind>& kinds = AgentKind::builtIn();
    for (qsizetype i = 0; i < kinds.size(); ++i) {
        auto* name = new ThemeLabel(kinds[i].displayName(), Typography::body(), Palette::ink2);
        name->setFixedWidth(columnWidth);
        // Index 5 goes to row 2, column 1: the division picks the row and the remainder the
        // column.
        layout->addWidget(name, int(i / 2), int(i % 2), Qt::AlignLeft);
    }
    return grid;
}

std::optional<QString> CustomAgentsSection::currentCommand() const
{
    return command(m_field->text(), m_settings.customAgentCommands());
}

// Return in the field calls this even while the button is disabled, so the command is worked out
// again here. Returns false and leaves the list and the field alone when the draft is refused.
bool CustomAgentsSection::add()
{
    const std::optional<QString> name = currentCommand();
    if (!name)
        return false;
    QStringList list = m_settings.customAgentCommands();
    list.append(*name);
    m_settings.setCustomAgentCommands(list);
    // Clearing fires textChanged, and refreshField() then disables Add and shows the placeholder.
    m_field->clear();
    return true;
}

void CustomAgentsSection::remove(const QString& command)
{
    QStringList list = m_settings.customAgentCommands();
    list.removeAll(command);
    m_settings.setCustomAgentCommands(list);
}

// Updates what depends on the typed text: the button, the placeholder and the refusal note.
void CustomAgentsSection::refreshField()
{
    m_add->setEnabled(currentCommand().has_value());
    // The cast is unchecked and needs the field's direct parent to be its SettingsFieldWell.
    // Placing the field in another container would break it.
    static_cast<SettingsFieldWell*>(m_field->parentWidget())->setShowsPlaceholder(m_field->text().isEmpty());
    // Split in the same way as in command(), so the note names the very part that was refused.
    // Drafts refused for other reasons, such as a duplicate, disable Add without a note.
    const QStringList pieces = m_field->text().trimmed().split(u'/', Qt::SkipEmptyParts);
    const bool common = !pieces.isEmpty() && isCommonProgram(pieces.last());
    if (common)
        m_refusal->note()->setText(
            tr("Every “%1” process would count as an agent, and could be paused or stopped: add the agent's own command instead.")
                .arg(pieces.last()));
    m_refusal->setVisible(common);
}

// Recreates the rows from the stored list, in its order.
void CustomAgentsSection::rebuildRows()
{
    for (QWidget* row : std::as_const(m_rows))
        delete row;
    m_rows.clear();
    for (const QString& command : m_settings.customAgentCommands()) {
        auto* remove = QuietButton::iconButton(QStringLiteral("minus"), tr("Remove"));
        remove->setAccessibleName(tr("Remove %1").arg(command));
        // The command is copied into the handler because the loop's list is gone by the time of a
        // click. The explicit this-> is needed since the local button named remove hides the
        // method.
        connect(remove, &QAbstractButton::clicked, this, [this, command] { this->remove(command); });
        auto* row = new SettingsRow(command, std::nullopt, SettingsRowReading::separate, remove);
        row->title()->setFont(Typography::value());
        m_rowsBox->layout()->addWidget(row);
        m_rows.append(row);
    }
    // With no commands the box is hidden, so the group shows no empty row.
    m_rowsBox->setVisible(!m_rows.isEmpty());
}

} // namespace pomarel
