/*
 * Shows and edits the usage settings: the history switches, the daily budgets by project and a
 * form that adds a budget. The settings hold the truth: each budget edit reads the current list,
 * changes it and writes it back whole. The page redraws when the settings or the usage source
 * signal a change, through refresh(), which reads everything afresh. Budget rows only send
 * signals, so their edits take the same path. Turning auto-pause on first goes through a
 * confirmation dialog, with the project kept pending until the answer arrives.
 */
#include "UI/settings/BudgetSettingsPage.h"

#include "Model/WholeNumber.h"
#include "Services/Settings/AppSettings.h"
#include "UI/history/HistorySource.h"
#include "UI/kit/SectionLabel.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/kit/PanelButton.h"
#include "UI/settings/BudgetRow.h"
#include "UI/settings/SettingsCardRow.h"
#include "UI/settings/SettingsFieldWell.h"
#include "UI/settings/SettingsFooter.h"
#include "UI/settings/SettingsGroup.h"
#include "UI/settings/SettingsMenu.h"
#include "UI/settings/SettingsRow.h"
#include "UI/settings/SettingsToggle.h"
#include "UI/settings/SignalSwitch.h"
#include "UI/settings/UsageTodayGroup.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace pomarel {

namespace {

// Spaces and tabs at both ends, not line breaks.
QString trimSpaces(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    // Separator_Space covers the plain space and also others such as the no-break space. The tab
    // is a control character outside that category, so it is tested on its own.
    auto blank = [](QChar c) { return c.category() == QChar::Separator_Space || c == u'\t'; };
    while (start < end && blank(text[start]))
        ++start;
    // Stopping at start keeps text made only of blanks valid: the first loop has then reached end,
    // and the result is empty. For "\t my app " start becomes 2 and end goes from 9 to 8, so
    // mid(2, 6) gives "my app".
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

} // namespace

// Builds the groups from top to bottom, connects them, and fills them last. The closing refresh()
// touches widgets from all the groups, so it must come after they have been created.
BudgetSettingsPage::BudgetSettingsPage(
    AppSettings& settings, HistorySource* usage, std::function<void()> openHistory, QWidget* parent)
    : SettingsPage(SettingsTab::usage, std::nullopt, parent)
    , m_settings(settings)
    , m_usage(usage)
    , m_history(new SettingsToggle(tr("Keep a daily usage history")))
    , m_weekly(new SettingsToggle(tr("Weekly summary on Monday morning")))
    , m_openHistory(nullptr)
    , m_budgets(nullptr)
    , m_rowsLayout(nullptr)
    , m_noBudgets(new SettingsCardRow(new ThemeLabel(tr("No budgets yet."), Typography::row(), Palette::muted)))
    , m_menuRow(nullptr)
    , m_name(new QLineEdit)
    , m_add(new PanelButton(tr("Add"), {PanelButtonStyle::Kind::secondary, {}, {}}))
{
    // Today, while there is usage to show.
    m_today = new UsageTodayGroup;
    addContent(m_today);

    // History.
    auto* history = new SettingsGroup(tr("History"));
    history->addRow(m_history);
    history->addRow(m_weekly);
    auto* open = new PanelButton(tr("Open History…"), {PanelButtonStyle::Kind::secondary, {}, {}});
    // The callback is captured by value because it is called long after the constructor's argument
    // is gone. It may be empty, and calling an empty std::function would throw, hence the test.
    connect(open, &QAbstractButton::clicked, this, [openHistory] {
        if (openHistory)
            openHistory();
    });
    auto* openBox = new QWidget;
    auto* openRow = new QHBoxLayout(openBox);
    openRow->setContentsMargins(0, 0, 0, 0);
    openRow->addWidget(open);
    openRow->addStretch(1);
    m_openHistory = new SettingsCardRow(openBox);
    history->addRow(m_openHistory);
    history->setFooter(new SettingsFooter(
        tr("Stored on this computer only: token counts and costs per day, project and model — never prompts or code."),
        std::nullopt, QString()));
    addContent(history);
    // clicked reports a press, while toggled would also follow a state set with setChecked().
    // Listening to clicked keeps these writes to what the user chose.
    connect(m_history->toggle(), &QAbstractButton::clicked, this, [this](bool on) { m_settings.setHistoryEnabled(on); });
    connect(m_weekly->toggle(), &QAbstractButton::clicked, this, [this](bool on) { m_settings.setWeeklyReportEnabled(on); });

    // Daily budgets.
    m_budgets = new SettingsGroup(tr("Daily budgets"), QString());
    auto* rows = new QWidget;
    m_rowsLayout = new QVBoxLayout(rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    m_budgets->addRow(m_noBudgets);
    m_budgets->addRow(rows);
    m_budgets->setFooter(new SettingsFooter(tr("Budgets restart at midnight."),
        tr("Dollars are API list-price equivalents of the tokens used; a subscription is not billed per token. "
           "Budgets restart at midnight."),
        tr("Daily budgets")));
    addContent(m_budgets);

    // Add a budget.
    auto* adding = new SettingsGroup(tr("Add a budget"));
    // This first menu holds only the empty choice. Its row marks the place in the group where
    // refreshSuggestions() swaps in a row with the real project names.
    m_menu = new SettingsMenu(tr("Project used today"), {QString()}, [](const QVariant& v) {
        const QString name = v.toString();
        return name.isEmpty() ? tr("Choose…") : name;
    });
    m_menuRow = new SettingsRow(tr("Project used today"), std::nullopt, SettingsRowReading::control, m_menu);
    adding->addRow(m_menuRow);
    connect(m_menu, &SettingsMenu::chosen, this, [this](const QVariant& v) { m_name->setText(v.toString()); });
    m_name->setAccessibleName(tr("Project folder name"));
    auto* well = new SettingsFieldWell(tr("Project folder name"), m_name);
    adding->addRow(new SettingsCardRow(SettingsFieldWell::withButton(well, m_add)));
    addContent(adding);
    connect(m_name, &QLineEdit::textChanged, this, [this, well](const QString& text) {
        well->setShowsPlaceholder(text.isEmpty());
        m_add->setEnabled(canAdd());
        followName();
    });
    connect(m_name, &QLineEdit::returnPressed, this, &BudgetSettingsPage::add);
    connect(m_add, &QAbstractButton::clicked, this, &BudgetSettingsPage::add);

    connect(&m_settings, &AppSettings::budgetsChanged, this, &BudgetSettingsPage::refresh);
    connect(&m_settings, &AppSettings::historyEnabledChanged, this, &BudgetSettingsPage::refresh);
    connect(&m_settings, &AppSettings::weeklyReportEnabledChanged, this, &BudgetSettingsPage::refresh);
    // The page also works without a usage source; connect() needs a real sender, so the null case
    // is left out here.
    if (usage)
        connect(usage, &HistorySource::usageChanged, this, &BudgetSettingsPage::refresh);
    refresh();
    m_add->setEnabled(canAdd());
}

// isVisibleTo(this) asks whether the row would show if the page were shown. The answer therefore
// follows the history switch even while the page itself is hidden, where isVisible() would be
// false.
QWidget* BudgetSettingsPage::openHistoryRow() const
{
    return m_openHistory->isVisibleTo(this) ? m_openHistory : nullptr;
}

QStringList BudgetSettingsPage::suggestions() const
{
    // m_usage is a QPointer, so a source that was never given and one destroyed since both read as
    // null and lead to an empty list.
    const auto usage = m_usage ? m_usage->usage() : nullptr;
    if (!usage)
        return {};
    QSet<QString> taken;
    for (const Budget& b : m_settings.budgets())
        taken.insert(b.project);
    QList<std::pair<QString, qint64>> open;
    const QHash<QString, TokenUsage> byProject = usage->byProject();
    // Projects that already have a budget are skipped, as is the "—" key. The rank is the sum of
    // input, output, cache write and cache read tokens.
    for (auto it = byProject.cbegin(); it != byProject.cend(); ++it)
        if (!taken.contains(it.key()) && it.key() != QStringLiteral("—"))
            open.append({it.key(), WholeNumber::saturatingSum({it.value().input, it.value().output, it.value().cacheWrite, it.value().cacheRead})});
    // QHash iterates in no fixed order, so equal totals need the name as a tie-break to keep the
    // menu stable between refreshes. With cli 500, web 900 and api 500 the result is web, api,
    // cli.
    std::stable_sort(open.begin(), open.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second)
            return a.second > b.second;
        return a.first < b.first;
    });
    QStringList names;
    for (const auto& entry : open)
        names.append(entry.first);
    return names;
}

QString BudgetSettingsPage::trimmedName() const
{
    return trimSpaces(m_name->text());
}

bool BudgetSettingsPage::canAdd() const
{
    const QString name = trimmedName();
    if (name.isEmpty())
        return false;
    const QList<Budget> budgets = m_settings.budgets();
    // The comparison is exact and case-sensitive: with a budget for "web", the input " web " is
    // refused after trimming, but "Web" is accepted.
    return std::none_of(budgets.cbegin(), budgets.cend(), [&](const Budget& b) { return b.project == name; });
}

// Return in the field also leads here, even while the Add button is disabled, so the name is
// checked again. Returns false and changes nothing when it is refused.
bool BudgetSettingsPage::add()
{
    if (!canAdd())
        return false;
    QList<Budget> budgets = m_settings.budgets();
    budgets.append(Budget {trimmedName(), 10.0, std::nullopt, false});
    write(budgets);
    // Clearing fires textChanged, which brings back the placeholder, disables Add and resets the
    // menu.
    m_name->clear();
    return true;
}

void BudgetSettingsPage::write(const QList<Budget>& budgets)
{
    m_settings.setBudgets(budgets);
}

// Records the project and opens the dialog without blocking; the setting changes only in
// answerAutoPause(). There is one pending project and one tracked dialog, so a newer request
// replaces the earlier one.
void BudgetSettingsPage::askAutoPause(const QString& project)
{
    m_confirmAutoPause = project;
    if (m_alert)
        m_alert->deleteLater();
    auto* alert = new QMessageBox(this);
    // The dialog deletes itself once closed. m_alert is a QPointer and turns null then, so a later
    // request does not touch a dead dialog.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowTitle(tr("Pause agents over budget?"));
    alert->setText(tr("Pause agents over budget?"));
    alert->setInformativeText(tr("Once today's budget is reached, Pomarel pauses the project's working agents. Their "
                                 "tools and child processes stop; the agent can still finish its current reply. You "
                                 "get a notification with a Resume button, and an agent you resume is not paused "
                                 "again today."));
    QPushButton* turnOn = alert->addButton(tr("Turn On"), QMessageBox::AcceptRole);
    alert->addButton(tr("Cancel"), QMessageBox::RejectRole);
    alert->setDefaultButton(turnOn);
    // Anything but Turn On, such as Cancel or Escape, counts as a no. It still reaches
    // answerAutoPause(), which clears the pending project.
    connect(alert, &QMessageBox::finished, this, [this, alert, turnOn] {
        answerAutoPause(alert->clickedButton() == turnOn);
    });
    m_alert = alert;
    alert->open();
}

void BudgetSettingsPage::answerAutoPause(bool turnOn)
{
    // The pending project is taken and cleared in one step, before any return, so an answer is
    // used once and a second call does nothing.
    const std::optional<QString> project = std::exchange(m_confirmAutoPause, std::nullopt);
    if (!turnOn || !project)
        return;
    QList<Budget> budgets = m_settings.budgets();
    const auto it = std::find_if(budgets.begin(), budgets.end(), [&](const Budget& b) { return b.project == *project; });
    // The dialog does not block the rest of the program, so the budget may have been removed while
    // it was open. Nothing is written then.
    if (it == budgets.end())
        return;
    it->autoPause = true;
    write(budgets);
}

// Brings the page in line with the settings and today's usage; it runs at construction and on each
// connected change signal.
void BudgetSettingsPage::refresh()
{
    m_today->setUsage(m_usage ? m_usage->usage() : nullptr);
    m_history->toggle()->setOn(m_settings.historyEnabled());
    m_weekly->toggle()->setOn(m_settings.weeklyReportEnabled());
    // The weekly summary depends on the history, so its row is disabled while history is off. Its
    // stored value is left alone and applies again once history is back on.
    m_weekly->setEnabled(m_settings.historyEnabled());
    m_openHistory->setVisible(m_settings.historyEnabled());
    rebuildRows();
    refreshSuggestions();
    // A change to the budget list can free or take the typed name without any typing, so the
    // button is checked here as well as on textChanged.
    m_add->setEnabled(canAdd());
}

void BudgetSettingsPage::rebuildRows()
{
    const QList<Budget> budgets = m_settings.budgets();
    QStringList projects;
    for (const Budget& b : budgets)
        projects.append(b.project);
    // Rows stay while the list keeps its names, so a field being edited keeps
    // its text and focus.
    if (projects != m_rowProjects) {
        for (BudgetRow* row : std::as_const(m_rows))
            delete row;
        m_rows.clear();
        for (const Budget& budget : budgets) {
            auto* row = new BudgetRow(budget);
            // The handlers read the list again when they run and find the budget by project name.
            // Rows outlive many changes to limits, so a list captured at creation would overwrite
            // newer values.
            connect(row, &BudgetRow::changed, this, [this](const Budget& changed) {
                QList<Budget> list = m_settings.budgets();
                for (Budget& b : list)
                    if (b.project == changed.project)
                        b = changed;
                write(list);
            });
            connect(row, &BudgetRow::removeRequested, this, [this](const QString& project) {
                QList<Budget> list = m_settings.budgets();
                list.removeIf([&](const Budget& b) { return b.project == project; });
                write(list);
            });
            connect(row, &BudgetRow::autoPauseRequested, this, &BudgetSettingsPage::askAutoPause);
            m_rowsLayout->addWidget(row);
            m_rows.append(row);
        }
        m_rowProjects = projects;
    }
    const auto usage = m_usage ? m_usage->usage() : nullptr;
    const QHash<QString, TokenUsage> spent = usage ? usage->byProject() : QHash<QString, TokenUsage>();
    // Rows and budgets are paired by index. This holds because the block above leaves the rows in
    // the same order as the budget list.
    for (int i = 0; i < m_rows.size(); ++i) {
        // Stays empty without a snapshot or when the project has no entry today, which lets the
        // row tell "no usage" from a recorded amount.
        std::optional<TokenUsage> today;
        if (usage && spent.contains(budgets[i].project))
            today = spent.value(budgets[i].project);
        m_rows[i]->show(budgets[i], today);
    }
    m_noBudgets->setVisible(budgets.isEmpty());
    m_budgets->setTrailing(budgets.isEmpty() ? QString() : QString::number(budgets.size()));
}

// Builds a new menu and row for the current suggestions and puts them where the old row was. The
// row is hidden when there is nothing to suggest.
void BudgetSettingsPage::refreshSuggestions()
{
    const QStringList names = suggestions();
    QVariantList options {QString()};
    for (const QString& name : names)
        options.append(name);
    auto* menu = new SettingsMenu(tr("Project used today"), options, [](const QVariant& v) {
        const QString name = v.toString();
        return name.isEmpty() ? tr("Choose…") : name;
    });
    // Choosing a project only fills the name field; the budget is created by Add. Choosing the
    // empty entry empties the field.
    connect(menu, &SettingsMenu::chosen, this, [this](const QVariant& v) { m_name->setText(v.toString()); });
    auto* row = new SettingsRow(tr("Project used today"), std::nullopt, SettingsRowReading::control, menu);
    if (m_menuRow) {
        QWidget* old = m_menuRow;
        // replaceWidget() hands back the layout item of the old widget and leaves the caller to
        // delete it. The old widget itself is not deleted by this, so it is released separately
        // below.
        if (QLayout* layout = old->parentWidget() ? old->parentWidget()->layout() : nullptr)
            delete layout->replaceWidget(old, row);
        old->deleteLater();
    }
    m_menuRow = row;
    m_menu = menu;
    row->setVisible(!names.isEmpty());
    followName();
}

void BudgetSettingsPage::followName()
{
    // The menu shows the typed name when it is one of today's projects, and
    // "Choose…" otherwise (an emptied field after Add included).
    if (!m_menu)
        return;
    const QString name = m_name->text();
    // Looking the name up first means the menu is never asked to select a value it does not offer.
    m_menu->setSelection(m_menu->options().contains(QVariant(name)) ? name : QString());
}

} // namespace pomarel
