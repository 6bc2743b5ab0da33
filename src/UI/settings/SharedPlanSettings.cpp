/*
 * Shows who shares a plan and lets the user install a reporter, add people and revoke them. The
 * group draws from a State value and acts through the callbacks in Store; over() ties both to a
 * live SharedPlanStore. A changed State or the minute timer leads to rebuild, which replaces the
 * rows, while the name field, its button and the problem note live as long as the group. Adding a
 * person ends in a sheet with instructions, and revoking passes through a confirmation box first.
 */
#include "UI/settings/SharedPlanSettings.h"

#include "Services/SharedPlan/SharedPlanStore.h"
#include "UI/kit/MenuTheme.h"
#include "UI/kit/SecretClipboard.h"
#include "UI/kit/SelectableText.h"
#include "UI/kit/SymbolButton.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/kit/PanelButton.h"
#include "UI/settings/InfoButton.h"
#include "UI/settings/SettingsCardRow.h"
#include "UI/settings/SettingsFieldWell.h"
#include "UI/settings/SettingsFooter.h"
#include "UI/settings/SettingsNavigation.h"
#include "UI/settings/SettingsNote.h"
#include "UI/settings/SettingsRow.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace pomarel {

namespace {

PanelButtonStyle buttonStyle(PanelButtonStyle::Kind kind)
{
    return {kind, {}, {}};
}

QString thisComputerInfo()
{
    return SharedPlanSettings::tr(
        "Wraps your Claude Code status line in ~/.claude/settings.json; the file as it was is kept next to it, ending "
        "in .pomarel-backup. It sends this computer's session cost at API list price, a hashed session id and the "
        "plan's weekly %.");
}

// The sheet that shows a new person's install instructions, once.
class InstallSheet : public QDialog {
public:
    InstallSheet(const QString& name, const QString& instructions, QWidget* parent)
        : QDialog(parent)
    {
        setWindowTitle(SharedPlanSettings::tr("Install the reporter for %1").arg(name));
        // The dialog deletes itself when closed, so a pointer kept to it must be one that clears
        // itself.
        setAttribute(Qt::WA_DeleteOnClose);
        setFixedWidth(480);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(12);
        auto* title = new ThemeLabel(SharedPlanSettings::tr("Install the reporter for %1").arg(name),
            Typography::heading(), Palette::ink);
        title->setWrapping(true);
        column->addWidget(title);
        auto* note = new ThemeLabel(
            SharedPlanSettings::tr("The token is shown only now. Send it privately."), Typography::body(), Palette::ink2);
        note->setWrapping(true);
        column->addWidget(note);
        auto* text = new SelectableText(instructions, Typography::key(), Palette::ink2);
        text->setWordWrap(true);
        // The class is local to this file; the object names let other code find the text and the
        // buttons with findChild.
        text->setObjectName(QStringLiteral("instructions"));
        // Surface is defined further down, which compiles because a constructor body sees the
        // complete class.
        auto* well = new Surface(text);
        column->addWidget(well);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(6);
        buttons->addStretch(1);
        auto* copy = new PanelButton(SharedPlanSettings::tr("Copy Instructions"), buttonStyle(PanelButtonStyle::Kind::secondary));
        auto* close = new PanelButton(SharedPlanSettings::tr("Close"), buttonStyle(PanelButtonStyle::Kind::primary));
        // Must follow the text: QAbstractButton::setText replaces the shortcut with the text's
        // mnemonic, or clears it.
        close->setShortcut(QKeySequence(Qt::Key_Return));
        copy->setObjectName(QStringLiteral("copy"));
        close->setObjectName(QStringLiteral("close"));
        // Captures the instructions by value, since the constructor's reference is gone by the
        // time of a click. They are made from the token, hence the secret clipboard.
        connect(copy, &QAbstractButton::clicked, this, [copy, instructions] {
            SecretClipboard::copy(instructions);
            copy->setText(SharedPlanSettings::tr("Copied"));
        });
        connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
        buttons->addWidget(copy);
        buttons->addWidget(close);
        column->addLayout(buttons);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::panel.resolve(this)); }

private:
    // The instructions on a sunken rounded surface.
    class Surface : public QWidget {
    public:
        explicit Surface(QWidget* content)
        {
            auto* layout = new QVBoxLayout(this);
            layout->setContentsMargins(8, 8, 8, 8);
            layout->addWidget(content);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Palette::surface.resolve(this));
            painter.drawRoundedRect(QRectF(rect()), 6, 6);
        }
    };
};

} // namespace

// Decides from two inputs alone what the group shows. Signed out with an Installed reporter gives
// the sign-in row and this computer with Remove, so a reporter can still be taken off. Signed in
// with NotInstalled gives Apply without Remove; signed in with Outdated gives Update and Remove
// together.
SharedPlanSettings::Plan SharedPlanSettings::plan(bool signedIn, ReporterState statusLine)
{
    Plan plan;
    const bool removable = canRemove(statusLine);
    plan.signInRow = !signedIn;
    plan.thisComputer = signedIn || removable;
    plan.apply = signedIn && statusLine == ReporterState::NotInstalled;
    plan.update = signedIn && statusLine == ReporterState::Outdated;
    plan.remove = removable;
    // Unreadable is not a removable state, so in effect this note needs a signed-in user.
    plan.unreadableNote = plan.thisComputer && statusLine == ReporterState::Unreadable;
    plan.peopleAndAdd = signedIn;
    return plan;
}

// OtherAccount counts as removable too, though plan offers neither Apply nor Update for it.
bool SharedPlanSettings::canRemove(ReporterState statusLine)
{
    return statusLine == ReporterState::Installed || statusLine == ReporterState::Outdated
        || statusLine == ReporterState::OtherAccount;
}

QString SharedPlanSettings::confirmationTitle(const Revocation& revocation)
{
    return revocation.purge ? tr("Stop %1's reports and delete what they reported?").arg(revocation.person.name)
                            : tr("Stop %1's reports?").arg(revocation.person.name);
}

// Only a purge has a consequence to spell out; nullopt leaves the box with its title alone.
std::optional<QString> SharedPlanSettings::confirmationMessage(const Revocation& revocation)
{
    if (revocation.purge)
        return tr("This week's estimates change.");
    return std::nullopt;
}

// Copies what the group draws from the store into a plain value, so that setState can compare two
// snapshots and the drawing code needs no store.
SharedPlanSettings::State SharedPlanSettings::stateOf(const SharedPlanStore& store)
{
    State state;
    state.signedIn = store.isSignedIn();
    state.statusLine = store.statusLine();
    state.statusLineProblem = store.statusLineProblem();
    if (const std::optional<SharedPlanStore::Problem>& problem = store.problem()) {
        // A Message problem brings its own words; every other kind is shown as a failed
        // connection.
        state.problem = problem->kind == SharedPlanStore::Problem::Kind::Message
            ? problem->message
            : tr("Can't reach the Pomarel server. Check your connection.");
    }
    state.isWorking = store.isWorking();
    state.people = store.people();
    if (const std::optional<QuotaPerson> self = store.selfPerson())
        state.selfLastReport = self->lastReportAt;
    state.baseURL = store.baseURL().value_or(QString());
    return state;
}

SharedPlanSettings* SharedPlanSettings::over(SharedPlanStore& store, QWidget* parent)
{
    SharedPlanStore* shared = &store;
    Store actions;
    actions.refresh = [shared] { shared->refresh(); };
    actions.applyStatusLine = [shared] { shared->applyStatusLine(); };
    actions.removeStatusLine = [shared] { shared->removeStatusLine(); };
    actions.addPerson = [shared](const QString& name, std::function<void(std::optional<CreatedPerson>)> done) {
        shared->addPerson(name).then([done](const std::optional<CreatedPerson>* created) {
            // There are two ways to have no person, a null pointer and an empty optional; the
            // caller gets nullopt for both.
            done(created ? *created : std::nullopt);
        });
    };
    actions.revoke = [shared](const QuotaPerson& person, bool purge) { shared->revoke(person, purge); };
    // These three need no store instance, so the functions are bound directly.
    actions.validName = &SharedPlanStore::validName;
    actions.lastReportText = &SharedPlanStore::lastReportText;
    actions.thisComputerStatus = &SharedPlanStore::thisComputerStatus;
    actions.instructions = [shared](const QString& token, const QString& baseURL) {
        // The installer's hash is read when the instructions are asked for, not when the actions
        // are bound, so a value that arrives later is still used.
        return SharedPlanStore::instructions(token, baseURL, shared->installerSHA256());
    };
    auto* group = new SharedPlanSettings(std::move(actions), parent);
    const QPointer<SharedPlanStore> guard = shared;
    // One handler serves all the signals: it takes a whole new snapshot, and setState drops one
    // equal to the last. Several signals for the same change therefore cost one rebuild.
    const auto follow = [group, guard] {
        if (guard)
            group->setState(stateOf(*guard));
    };
    // The signals tell only of later changes, so the present state is taken once by hand.
    follow();
    for (const auto signal : {&SharedPlanStore::overviewChanged, &SharedPlanStore::problemChanged,
             &SharedPlanStore::reporterOnDiskChanged, &SharedPlanStore::statusLineProblemChanged})
        connect(shared, signal, group, follow);
    connect(shared, &SharedPlanStore::isWorkingChanged, group, follow);
    return group;
}

SharedPlanSettings::SharedPlanSettings(Store store, QWidget* parent)
    : SettingsGroup(tr("Shared Claude plan"), std::nullopt, parent)
    , m_store(std::move(store))
    , m_rows(new QWidget)
    , m_field(new QLineEdit)
    , m_add(new PanelButton(tr("Add"), buttonStyle(PanelButtonStyle::Kind::secondary)))
    , m_addRow(nullptr)
    , m_problem(new SettingsNote(QString(), true))
    , m_minute(new QTimer(this))
{
    auto* rows = new QVBoxLayout(m_rows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // A lasting slot that rebuild refills. Since it is added before the name field's row, new rows
    // always land above that field.
    addRow(m_rows);

    auto* well = new SettingsFieldWell(tr("Name, e.g. Sam"), m_field);
    m_field->setAccessibleName(tr("Name"));
    m_addRow = new SettingsCardRow(SettingsFieldWell::withButton(well, m_add));
    addRow(m_addRow);
    connect(m_field, &QLineEdit::textChanged, this, &SharedPlanSettings::refreshAdd);
    connect(m_field, &QLineEdit::returnPressed, this, &SharedPlanSettings::add);
    connect(m_add, &QAbstractButton::clicked, this, &SharedPlanSettings::add);

    auto* footer = new QWidget;
    auto* footerColumn = new QVBoxLayout(footer);
    footerColumn->setContentsMargins(0, 0, 0, 0);
    footerColumn->setSpacing(4);
    footerColumn->addWidget(new SettingsFooter(
        tr("Each person's Claude Code status line sends its session cost and the plan's weekly % — never prompts, "
           "folders or files."),
        tr("Each person installs a small reporter that wraps their Claude Code status line: it still shows as before, "
           "and every few minutes it sends a SHA-256 hash of the session id, the session's cost at API list price, and "
           "the plan's weekly % with its reset time. Never prompts, code, folder or file names. Nothing is sent while "
           "another Claude account is signed in to Claude Code, and you see when each person last reported. The shares "
           "are estimates: Pomarel learns from the plan's own readings how much of the week a dollar at list price "
           "uses. Until it has seen enough of the week the figures are preliminary, and the weekly % is split by cost "
           "over the people who report. \"Unaccounted\" is what no reporter covers: chat in Claude's web app, claude -p "
           "runs, and anyone without the reporter. A project's own statusLine setting replaces the reporter inside that "
           "project, and while any status line is set Claude Code hides most of its footer hints. To report from a "
           "second computer of yours, add it as a person."),
        tr("Shared Claude plan")));
    footerColumn->addWidget(m_problem);
    setFooter(footer);

    // Relative times age with the minutes, store change or not.
    m_minute->setInterval(minuteMs);
    // Goes to rebuild and not setState, which would return early because only the clock has moved.
    connect(m_minute, &QTimer::timeout, this, &SharedPlanSettings::rebuild);
    m_minute->start();
    // Needed even before the first State arrives: one equal to the default would make setState
    // return without drawing anything.
    rebuild();
}

void SharedPlanSettings::showEvent(QShowEvent* event)
{
    SettingsGroup::showEvent(event);
    // Asks for fresh data each time the group is shown. With over(), the answer comes back through
    // the store's signals and setState.
    if (m_store.refresh)
        m_store.refresh();
}

void SharedPlanSettings::setState(const State& state)
{
    // Saves rows, and a menu open on one of them, from being replaced for nothing. A new State
    // field must take part in this comparison, or a change to it alone will not be drawn.
    if (state == m_state)
        return;
    m_state = state;
    rebuild();
}

PanelButton* SharedPlanSettings::button(const QString& text) const
{
    const QList<PanelButton*> buttons = findChildren<PanelButton*>();
    for (PanelButton* button : buttons) {
        // Matches the displayed text, so the caller must pass it as translated. isHidden covers a
        // button hidden itself, not one inside a hidden parent, so Add is found even while its row
        // is hidden. The window test passes over buttons in a separate window.
        if (button->text() == text && !button->isHidden() && button->window() == window())
            return button;
    }
    return nullptr;
}

void SharedPlanSettings::rebuild()
{
    // A press may have led here: the old rows go once it has returned.
    if (m_body) {
        // Hiding and unparenting take the old rows out of the layout and out of findChildren at
        // once; only the deletion waits for the event loop.
        m_body->hide();
        m_body->setParent(nullptr);
        m_body->deleteLater();
    }
    // One reading of the clock serves all rows, so their ages agree with each other. A `now`
    // callback in the store takes the place of the system clock.
    const QDateTime now = m_store.now ? m_store.now() : QDateTime::currentDateTime();
    // Qualified because the local variable hides the method of the same name.
    Plan plan = SharedPlanSettings::plan(m_state.signedIn, m_state.statusLine);
    // A control whose action the store does not offer is left out, never
    // shown to do nothing.
    plan.apply = plan.apply && m_store.applyStatusLine;
    // Update runs the same callback as Apply, so it depends on the same one.
    plan.update = plan.update && m_store.applyStatusLine;
    plan.remove = plan.remove && m_store.removeStatusLine;
    auto* body = new QWidget;
    m_body = body;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (plan.signInRow) {
        auto* signIn = new PanelButton(tr("Sign In…"), buttonStyle(PanelButtonStyle::Kind::secondary));
        connect(signIn, &QAbstractButton::clicked, this, [this] {
            SettingsNavigation::select(this, SettingsTab::account);
        });
        column->addWidget(new SettingsRow(
            tr("Sign in to split a shared Claude plan by person."), std::nullopt, SettingsRowReading::separate, signIn));
    }
    if (plan.thisComputer)
        column->addWidget(thisComputerRow(plan, now));
    if (plan.peopleAndAdd) {
        for (const QuotaPerson& person : std::as_const(m_state.people))
            column->addWidget(personRow(person, now));
    }
    m_rows->layout()->addWidget(body);
    // The row is shown or hidden but never rebuilt, so a half-typed name survives the minute timer
    // and store changes.
    m_addRow->setVisible(plan.peopleAndAdd && m_store.addPerson);
    m_problem->setText(m_state.problem.value_or(QString()));
    m_problem->setVisible(m_state.problem.has_value());
    // Whether Add is enabled depends on isWorking as well as on the text, and isWorking may just
    // have changed.
    refreshAdd();
}

QWidget* SharedPlanSettings::thisComputerRow(const Plan& plan, const QDateTime& now)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(4);
    titleLine->addWidget(new ThemeLabel(tr("This computer"), Typography::row(), Palette::ink));
    titleLine->addWidget(new InfoButton(tr("This computer"), std::nullopt, false, [] { return thisComputerInfo(); }));
    titleLine->addStretch(1);
    texts->addLayout(titleLine);
    // Without the callback the status line stays empty, while the title and buttons still show.
    const QString status = m_store.thisComputerStatus
        ? m_store.thisComputerStatus(m_state.statusLine, m_state.selfLastReport, now)
        : QString();
    auto* statusText = new ThemeLabel(status, Typography::small(), Palette::muted);
    statusText->setWrapping(true);
    statusText->setObjectName(QStringLiteral("thisComputerStatus"));
    texts->addWidget(statusText);
    line->addLayout(texts, 1);
    line->addSpacing(8);
    // Captures by reference only because it is called before this method returns; the click
    // handler inside outlives the call and needs its own copies.
    const auto addButton = [&](const QString& text, PanelButtonStyle::Kind kind, const QString& help,
                               const std::function<void()>& action) {
        auto* button = new PanelButton(text, buttonStyle(kind));
        button->setToolTip(help);
        // While the store is working no second change can be started from here; the State that
        // ends the work rebuilds the row with its buttons enabled.
        button->setEnabled(!m_state.isWorking);
        connect(button, &QAbstractButton::clicked, this, [action] {
            if (action)
                action();
        });
        line->addWidget(button);
    };
    if (plan.apply)
        addButton(tr("Apply"), PanelButtonStyle::Kind::primary, thisComputerInfo(), m_store.applyStatusLine);
    if (plan.update)
        addButton(tr("Update"), PanelButtonStyle::Kind::primary, thisComputerInfo(), m_store.applyStatusLine);
    if (plan.remove)
        addButton(tr("Remove"), PanelButtonStyle::Kind::secondary,
            tr("Puts your previous Claude Code status line back and deletes this computer's reporter and its token."),
            m_store.removeStatusLine);
    column->addLayout(line);
    if (plan.unreadableNote) {
        auto* note = new ThemeLabel(
            tr("~/.claude/settings.json isn't valid JSON, so Pomarel won't change it. Fix it, then try again."),
            Typography::small(), Palette::muted);
        note->setWrapping(true);
        column->addWidget(note);
    }
    // A status line problem is shown in this row, next to the buttons it concerns, while
    // m_state.problem goes to the note in the footer.
    if (m_state.statusLineProblem)
        column->addWidget(new SettingsNote(*m_state.statusLineProblem, true));
    return new SettingsCardRow(content);
}

QWidget* SharedPlanSettings::personRow(const QuotaPerson& person, const QDateTime& now)
{
    auto* control = new QWidget;
    auto* line = new QHBoxLayout(control);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    const QString last = m_store.lastReportText ? m_store.lastReportText(person.lastReportAt, now) : QString();
    line->addWidget(new ThemeLabel(last, Typography::value(), Palette::muted));
    const QString label = tr("Revoke %1's reporter").arg(person.name);
    auto* menuButton = new SymbolButton(QStringLiteral("ellipsis.circle"), Palette::muted, Typography::glyphLarge());
    menuButton->setToolTip(label);
    menuButton->setAccessibleName(label);
    menuButton->setEnabled(!m_state.isWorking);
    // Holds its own copy of the person, because m_state.people can be replaced while the menu or
    // the confirmation is open.
    connect(menuButton, &QAbstractButton::clicked, this, [this, menuButton, person] {
        // A child of the button, so a rebuild that deletes the row takes an open menu with it.
        auto* menu = new QMenu(menuButton);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        MenuTheme::apply(menu, menuButton);
        // Both entries only ask for confirmation; the flag decides whether the reported figures
        // are deleted as well.
        menu->addAction(tr("Revoke"), this, [this, person] { confirmRevoke({person, false}); });
        menu->addAction(tr("Revoke and Delete Their Figures"), this, [this, person] { confirmRevoke({person, true}); });
        // Opens at the button's lower left corner and returns at once, so the event loop goes on
        // while the menu is up.
        menu->popup(menuButton->mapToGlobal(QPoint(0, menuButton->height())));
    });
    line->addWidget(menuButton);
    // The name as typed, not looked up for translation.
    return new SettingsRow(person.name, std::nullopt, SettingsRowReading::separate, control);
}

void SharedPlanSettings::confirmRevoke(const Revocation& revocation)
{
    // Closes an earlier question first, so at most one is open and it concerns the person picked
    // last.
    if (m_confirm)
        m_confirm->close();
    auto* box = new QMessageBox(window());
    m_confirm = box;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setText(confirmationTitle(revocation));
    if (const std::optional<QString> message = confirmationMessage(revocation))
        box->setInformativeText(*message);
    QPushButton* revoke
        = box->addButton(revocation.purge ? tr("Revoke and Delete") : tr("Revoke"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // Cancel is both the default and the Escape button, so neither Return nor Escape revokes by
    // accident.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // The store is called from this button alone, so closing the box in another way changes
    // nothing. The revocation is copied because the reference ends with this method, long before
    // the click.
    connect(revoke, &QAbstractButton::clicked, this, [this, revocation] {
        if (m_store.revoke)
            m_store.revoke(revocation.person, revocation.purge);
    });
    // Returns immediately and blocks only the parent window, which is why the outcome is handled
    // in the connection above.
    box->open();
}

void SharedPlanSettings::refreshAdd()
{
    // Without a validName callback no name counts as valid, and Add stays disabled.
    const bool valid = m_store.validName && m_store.validName(m_field->text()).has_value();
    m_add->setEnabled(valid && !m_state.isWorking);
    // The well shows the placeholder, so it must be told when the field becomes empty or filled.
    // The cast gives null, and the step is skipped, if the field's direct parent is something
    // else.
    if (auto* well = qobject_cast<SettingsFieldWell*>(m_field->parentWidget()))
        well->setShowsPlaceholder(m_field->text().isEmpty());
}

void SharedPlanSettings::add()
{
    // Return in the field leads here even while the button is disabled, so every condition is
    // checked again.
    if (!m_store.validName || !m_store.validName(m_field->text()) || m_state.isWorking || !m_store.addPerson)
        return;
    // The answer may come after the group has been destroyed; the guarded pointer is then null and
    // the callback does nothing.
    QPointer<SharedPlanSettings> self = this;
    m_store.addPerson(m_field->text(), [self](std::optional<CreatedPerson> created) {
        // On failure the field keeps the name, ready for another try.
        if (!self || !created)
            return;
        // Clearing the field fires textChanged, which runs refreshAdd and brings the button and
        // placeholder up to date.
        self->m_field->clear();
        self->showSheet(*created);
    });
}

void SharedPlanSettings::showSheet(const CreatedPerson& person)
{
    // A new person's sheet replaces one still open, and that earlier token cannot be shown again
    // from here.
    if (m_sheet)
        m_sheet->close();
    // The address comes from the latest State, where stateOf puts an empty string if the store has
    // none. The token goes into the text and is not kept in the group.
    const QString instructions = m_store.instructions ? m_store.instructions(person.token, m_state.baseURL) : QString();
    auto* sheet = new InstallSheet(person.name, instructions, window());
    m_sheet = sheet;
    sheet->open();
}

} // namespace pomarel
