/*
 * Shows the account page as a pure function of the account manager's state. Each of the connected
 * manager signals leads to rebuild(), which asks plan() what to show, throws the previous body
 * away and builds a new one. The buttons call the manager directly, so their effect comes back to
 * the page only through those signals. copyCode() is the exception: it changes a label in place
 * and keeps m_copied, which outlives a rebuild.
 */
#include "UI/settings/AccountSettingsPage.h"

#include "UI/kit/MiniSpinner.h"
#include "UI/kit/SelectableText.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/kit/PanelButton.h"
#include "UI/settings/SettingsCardRow.h"
#include "UI/settings/SettingsFooter.h"
#include "UI/settings/SettingsGroup.h"
#include "UI/settings/SettingsNote.h"
#include "UI/settings/SettingsStatusCard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace pomarel {

namespace {

PanelButtonStyle secondary()
{
    return {PanelButtonStyle::Kind::secondary, {}, {}};
}

} // namespace

// Works only from its arguments, so the same state gives the same plan. Being signed in outranks
// the sign-in phase: a leftover CodeReady state still yields just the sign-out button, with no
// code and no spinner.
AccountSettingsPage::Plan AccountSettingsPage::plan(
    bool signedIn, const std::optional<AccountUser>& user, const AccountManager::SignInState& state)
{
    using Phase = AccountManager::SignInState::Phase;
    Plan plan;
    // Without a loaded user there is no email even when signed in, and the title then stays in the
    // normal font.
    const std::optional<QString> email = signedIn && user ? std::optional<QString>(user->email) : std::nullopt;
    plan.status = SettingsStatus::account(signedIn, email);
    plan.monospacedTitle = email.has_value();
    if (signedIn) {
        plan.action = Plan::Action::signOut;
        return plan;
    }
    // Only Idle offers an action. During Starting and CodeReady the action stays none, so the card
    // has no button that could start a second sign-in.
    switch (state.phase) {
    case Phase::Idle:
        plan.action = Plan::Action::signIn;
        plan.showsFooter = true;
        break;
    case Phase::Starting:
        plan.progress = Plan::Progress::spinner;
        break;
    case Phase::CodeReady:
        plan.progress = Plan::Progress::code;
        plan.codeFooter = tr("Enter this code at %1 to finish signing in.").arg(verificationHost(state.verificationURI));
        break;
    }
    return plan;
}

QString AccountSettingsPage::verificationHost(const QUrl& uri)
{
    const QString host = uri.host();
    return host.isEmpty() ? uri.toString() : host;
}

AccountSettingsPage::AccountSettingsPage(AccountManager& account, QWidget* parent)
    : SettingsPage(SettingsTab::account, SettingsHeadline::account(account.isSignedIn()), parent)
    , m_account(account)
{
    // A braced list deduces one element type, so the signals listed here must share a signature;
    // one with different arguments needs its own connect, like those below.
    for (const auto signal : {&AccountManager::signInStateChanged, &AccountManager::signInErrorChanged,
             &AccountManager::userChanged, &AccountManager::teamsChanged})
        connect(&m_account, signal, this, &AccountSettingsPage::rebuild);
    connect(&m_account, &AccountManager::isWorkingChanged, this, &AccountSettingsPage::rebuild);
    connect(&m_account, &AccountManager::signedInChanged, this, &AccountSettingsPage::rebuild);
    connect(&m_account, &AccountManager::hasTokenChanged, this, &AccountSettingsPage::rebuild);
    rebuild();
}

// Safe to call repeatedly: it reads everything afresh from the manager and carries no widget over.
// Pointers that callers got from the accessors earlier are stale after it.
void AccountSettingsPage::rebuild()
{
    // A press may have led here: the old views go once it has returned.
    if (m_body) {
        // Deletion waits for the event loop, so without hiding it the old body would stay visible
        // beside the new one until then.
        m_body->hide();
        m_body->deleteLater();
    }
    // The old views are on their way out, and the new plan may not recreate all of them. Null
    // therefore means "not shown now", which the accessors pass on and copyCode() tests for.
    m_card = nullptr;
    m_action = m_copy = m_open = m_cancel = nullptr;
    m_footer = m_codeFooter = nullptr;
    m_spinner = m_codeGroup = m_code = nullptr;
    m_error = nullptr;

    const bool signedIn = m_account.isSignedIn();
    setHeadline(SettingsHeadline::account(signedIn));
    const Plan plan = AccountSettingsPage::plan(signedIn, m_account.user(), m_account.signInState());
    const bool working = m_account.isWorking();

    auto* body = new QWidget;
    m_body = body;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* top = new QVBoxLayout;
    top->setSpacing(6);
    QList<QWidget*> actions;
    if (plan.action == Plan::Action::signIn) {
        m_action = new PanelButton(tr("Sign In…"), {PanelButtonStyle::Kind::primary, {}, {}});
        connect(m_action, &QAbstractButton::clicked, &m_account, &AccountManager::startSignIn);
    } else if (plan.action == Plan::Action::signOut) {
        m_action = new PanelButton(tr("Sign Out"), secondary());
        m_action->setAccessibleDescription(tr("Signs this computer out of the account"));
        connect(m_action, &QAbstractButton::clicked, &m_account, &AccountManager::signOut);
    }
    if (m_action) {
        // While the manager is working the button stays in place but cannot be pressed;
        // isWorkingChanged rebuilds the page and enables it again.
        m_action->setEnabled(!working);
        actions.append(m_action);
    }
    m_card = new SettingsStatusCard(plan.status, std::nullopt, plan.monospacedTitle, actions);
    top->addWidget(m_card);
    if (plan.showsFooter) {
        auto* footer = new SettingsFooter(
            tr("Opens your browser to link this computer to your Pomarel account."), std::nullopt, QString());
        footer->setContentsMargins(12, 0, 12, 0);
        m_footer = footer->text();
        top->addWidget(footer);
    }
    column->addLayout(top);

    if (plan.progress == Plan::Progress::spinner) {
        m_spinner = new MiniSpinner(tr("Signing in"));
        column->addWidget(m_spinner, 0, Qt::AlignLeft);
    } else if (plan.progress == Plan::Progress::code) {
        const QString code = m_account.signInState().userCode;
        auto* group = new SettingsGroup;
        m_codeGroup = group;
        auto* content = new QWidget;
        auto* inner = new QVBoxLayout(content);
        inner->setContentsMargins(0, 8, 0, 8);
        inner->setSpacing(12);
        auto* text = new SelectableText(code, Typography::code(), Palette::ink);
        text->setAlignment(Qt::AlignCenter);
        text->setAccessibleName(code);
        m_code = text;
        inner->addWidget(text);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(6);
        // The label comes from m_copied because a rebuild may fall inside the copied wait. With a
        // copy at 0 ms and a rebuild at 500 ms, the new button still starts as "Copied" and
        // changes back at 2000 ms.
        m_copy = new PanelButton(m_copied ? tr("Copied") : tr("Copy Code"), secondary());
        m_open = new PanelButton(tr("Open Browser"), secondary());
        m_cancel = new PanelButton(tr("Cancel"), secondary());
        // The shortcut belongs to this button, so Escape cancels the sign-in only while the code
        // is shown.
        m_cancel->setShortcut(QKeySequence(Qt::Key_Escape));
        connect(m_copy, &QAbstractButton::clicked, this, &AccountSettingsPage::copyCode);
        connect(m_open, &QAbstractButton::clicked, &m_account, &AccountManager::openVerificationPage);
        connect(m_cancel, &QAbstractButton::clicked, &m_account, &AccountManager::cancelSignIn);
        buttons->addWidget(m_copy);
        buttons->addWidget(m_open);
        buttons->addStretch(1);
        buttons->addSpacing(8);
        buttons->addWidget(m_cancel);
        inner->addLayout(buttons);
        group->addRow(new SettingsCardRow(content));
        auto* footer = new SettingsFooter(plan.codeFooter, std::nullopt, QString());
        m_codeFooter = footer->text();
        group->setFooter(footer);
        column->addWidget(group);
    }
    // The error does not depend on the plan; it appears under whatever the page shows for as long
    // as the manager holds one.
    if (const std::optional<QString>& error = m_account.signInError()) {
        m_error = new SettingsNote(*error, true);
        m_error->setWrapping(true);
        column->addWidget(m_error);
    }
    addContent(body);
}

void AccountSettingsPage::copyCode()
{
    QGuiApplication::clipboard()->setText(m_account.signInState().userCode);
    m_copied = true;
    if (m_copy)
        m_copy->setText(tr("Copied"));
    // A second press starts a second wait; the first to end puts the label back.
    QTimer::singleShot(copiedMs, this, [this] {
        // The page is the timer's context, so this does not run once the page is destroyed. m_copy
        // is read now rather than captured: it may be a newer button than the one pressed, or null
        // if the code has gone.
        m_copied = false;
        if (m_copy)
            m_copy->setText(tr("Copy Code"));
    });
}

} // namespace pomarel
