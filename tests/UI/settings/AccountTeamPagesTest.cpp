// The Account and Team pages, the shared plan's group and the plan's summary
// in the panel: which rows, buttons and texts each state shows, the sign-in
// against the loopback account server, and pictures in both appearances.

#include "Model/SettingsHeadline.h"
#include "Services/Account/AccountManager.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Team/TeamSync.h"
#include "Services/Settings/UserDefaults.h"
#include "Support/AccountServer.h"
#include "Support/PrivateXServer.h"
#include "Support/TempHome.h"
#include "Support/UiKitRender.h"
#include "Support/ViewTestEnvironment.h"
#include "UI/agents/SharedPlanSummaryView.h"
#include "Services/SharedPlan/SharedPlanStore.h"
#include "UI/kit/SecretClipboard.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/kit/PanelButton.h"
#include "UI/settings/AccountSettingsPage.h"
#include "UI/settings/SettingsHeadlineText.h"
#include "UI/settings/SettingsNavigation.h"
#include "UI/settings/SettingsNote.h"
#include "UI/settings/SettingsStatusCard.h"
#include "UI/settings/SharedPlanSettings.h"
#include "UI/settings/TeamSettingsPage.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;
using Reply = AccountServer::Reply;
using Phase = AccountManager::SignInState::Phase;

namespace {

// Keeps the sign-in token in memory for the life of one account manager, so a test starts signed
// out and leaves nothing on the machine. With no token held, the answer is a default-built Read
// rather than one marked Found, and saving reports success each time.
class HeldToken final : public AccountSecretStore {
public:
    Read readToken() const override { return m_token ? Read {Read::State::Found, *m_token} : Read {}; }
    bool saveToken(const QString& token) override
    {
        m_token = token;
        return true;
    }
    void deleteToken() override { m_token.reset(); }

private:
    std::optional<QString> m_token;
};

// Two raw strings that the compiler joins into one JSON object. The team name carries asterisks on
// purpose: a view that took the name for Markdown would show "Core team" with emphasis, and the
// checks below expect the literal "Core *team*".
const QByteArray meBody = R"({"user":{"id":"u1","email":"ada@example.net","name":"Ada"},)"
                          R"("teams":[{"id":"t1","name":"Core *team*","slug":"core","role":"member","status":"active",)"
                          R"("seats":5,"memberId":"m1"}]})";

// Wires a real account manager and team sync to a loopback server and a temporary home. The
// closures hold this, so an object has to stay where it was built. Members are destroyed in
// reverse order, so the team sync goes before the account it asks, and both go before the
// settings, the server and the home.
struct Services {
    TempHome home;
    AccountServer server;
    std::unique_ptr<QSettings> defaults = UserDefaults::open(home.file("Pomarel.conf"));
    AppSettings settings {defaults.get()};
    std::unique_ptr<AccountManager> account;
    std::unique_ptr<TeamSync> team;
    QList<QUrl> opened;

    // The account is built before the team sync because the team's closures dereference it. Both
    // ask for the server's host through a closure at the time of use, and addresses the account
    // wants opened land in the opened list instead of a browser.
    Services()
    {
        AccountManager::Environment environment {
            [] { return QDateTime::currentDateTimeUtc(); },
            [this] { return ServerHost::parse(server.host()); },
            [this](const QUrl& url) { opened.append(url); },
            [](QObject* owner, qint64 seconds, std::function<void()> then) {
                // The timer takes milliseconds, so a wait of one second lasts 100 ms here and an
                // interval of 1 in the server's reply polls ten times faster than stated. With
                // owner as the context, the callback is dropped if the owner dies first.
                QTimer::singleShot(seconds * 100, owner, std::move(then));
            },
        };
        account = std::make_unique<AccountManager>(defaults.get(), std::make_unique<HeldToken>(), environment);
        TeamSync::Account teamAccount {[this] { return account->teams(); }, [this] { return account->currentToken(); },
            [](const QString&) { }};
        TeamSync::Environment teamEnvironment {[this] { return ServerHost::parse(server.host()); },
            &Calendar::current, home.file("team.json")};
        team = std::make_unique<TeamSync>(
            settings, UsageHistoryStore {home.file("history")}, teamAccount, teamEnvironment);
    }

    // Only loads the server's replies for a whole sign-in: the code, the token, then the user with
    // the team. The sign-in itself starts when a test clicks the page's button, so this has to run
    // before that click.
    void signIn()
    {
        // The reply mentions the host twice, and one arg call fills both places, since it replaces
        // every occurrence of the lowest numbered mark.
        server.script("POST", "/v1/auth/device/code",
            {Reply::json(200,
                QStringLiteral(R"({"device_code":"dev-1","user_code":"WXYZ-1234","verification_uri":"http://%1/device",)"
                               R"("verification_uri_complete":"http://%1/device","interval":1,"expires_in":600})")
                    .arg(server.host())
                    .toUtf8())});
        // This reply grants the token at the first poll, which would take the code off the page
        // almost at once. A test that wants to look at the code scripts this path again after
        // calling signIn.
        server.script("POST", "/v1/auth/device/token", {Reply::json(200, R"({"access_token":"tok-1"})")});
        server.script("GET", "/v1/me", {Reply::json(200, meBody)});
    }
};

} // namespace

// The plan is worked out from three plain values, so the whole table runs without a page, a server
// or a stored token.
TEST(AccountPagePlan, FollowsTheSignInStates)
{
    const QUrl page(QStringLiteral("https://pomarel.example/device"));
    const AccountUser ada {"u1", "ada@example.net", "Ada"};
    using Action = AccountSettingsPage::Plan::Action;
    using Progress = AccountSettingsPage::Plan::Progress;
    // Each row gives the three inputs first and then what the page should show. With no sign-in
    // under way, the stored token decides between the two sides and the user only improves the
    // title: with a token but no user yet, it falls back to "Signed in" in the normal font, and
    // once the user is known it becomes the e-mail in a monospaced one.
    const struct {
        bool signedIn;
        std::optional<AccountUser> user;
        AccountManager::SignInState state;
        QString title;
        bool monospaced;
        Action action;
        bool footer;
        Progress progress;
    } cases[] = {
        {false, std::nullopt, {}, "Not signed in", false, Action::signIn, true, Progress::none},
        // A cached user without a token shows as signed out.
        {false, ada, {}, "Not signed in", false, Action::signIn, true, Progress::none},
        {false, std::nullopt, {Phase::Starting, {}, {}, {}}, "Not signed in", false, Action::none, false,
            Progress::spinner},
        {false, std::nullopt, {Phase::CodeReady, "AB-12", page, {}}, "Not signed in", false, Action::none, false,
            Progress::code},
        {true, ada, {}, "ada@example.net", true, Action::signOut, false, Progress::none},
        {true, std::nullopt, {}, "Signed in", false, Action::signOut, false, Progress::none},
    };
    for (const auto& c : cases) {
        const AccountSettingsPage::Plan plan = AccountSettingsPage::plan(c.signedIn, c.user, c.state);
        // The title check needs no label, as a failure prints both titles; the checks after it
        // compare flags and enums, so they add the title to tell the rows apart.
        EXPECT_EQ(plan.status.title, c.title);
        EXPECT_EQ(plan.monospacedTitle, c.monospaced) << c.title.toStdString();
        EXPECT_EQ(plan.action, c.action) << c.title.toStdString();
        EXPECT_EQ(plan.showsFooter, c.footer) << c.title.toStdString();
        EXPECT_EQ(plan.progress, c.progress) << c.title.toStdString();
    }
    EXPECT_EQ(AccountSettingsPage::plan(false, std::nullopt, {Phase::CodeReady, "AB", page, {}}).codeFooter,
        "Enter this code at pomarel.example to finish signing in.");
    // An address without a host part, such as a urn, is shown whole, so the sentence never ends up
    // with an empty name in it.
    EXPECT_EQ(AccountSettingsPage::verificationHost(QUrl("urn:pomarel:device")), "urn:pomarel:device");
    EXPECT_EQ(SettingsHeadline::account(false), (SettingsHeadline {SettingsTone::off, "**Not signed in**"}));
    EXPECT_EQ(SettingsHeadline::account(true).tone, SettingsTone::good);
}

TEST(TeamPagePlan, FollowsTheSharingStates)
{
    // The expected "9:05 AM" depends on the default locale, so the environment is fixed before any
    // text is made.
    fixViewEnvironment(false);
    // The asterisks in the name test both kinds of text: the headline is Markdown and must escape
    // them as \*, while the card's title is plain and shows them as they are.
    const Team core {"t1", "Core *team*", "core", "member", "active", 5, "m1"};
    const QDateTime upload(QDate(2026, 3, 2), QTime(9, 5));
    // The rows are ordered by which condition wins. The first one has everything set but its
    // leading flag, and still gets no headline, button, note or group, so that flag outranks the
    // rest. After it come the account, the membership, the chosen team and the sharing switch. The
    // last row holds an upload time with sharing off, and the time must not show.
    const struct {
        TeamSharing sharing;
        std::optional<QString> headline;
        QString title;
        std::optional<QString> pill;
        std::optional<QString> detail;
        bool manage, note, group;
    } cases[] = {
        {{false, true, true, core, true, upload}, std::nullopt, "Pomarel teams aren't available yet.", std::nullopt,
            std::nullopt, false, false, false},
        {{true, false, false, std::nullopt, false, {}}, "**Not signed in**",
            "Sign in to your Pomarel account first (Settings → Account).", "Signed out", std::nullopt, false, false,
            false},
        {{true, true, false, std::nullopt, false, {}}, "**No team** yet", "This account isn't a member of a team yet.",
            std::nullopt, std::nullopt, true, true, false},
        {{true, true, true, std::nullopt, false, {}}, "**Choose a team** to share with", "Choose a team to share with",
            std::nullopt, std::nullopt, true, false, true},
        {{true, true, true, core, true, std::nullopt}, "Sharing with **Core \\*team\\***", "Core *team*", "Sharing",
            std::nullopt, true, false, true},
        {{true, true, true, core, true, upload}, "Sharing with **Core \\*team\\***", "Core *team*", "Sharing",
            "Last shared 9:05 AM", true, false, true},
        {{true, true, true, core, false, upload}, "Not sharing with **Core \\*team\\***", "Core *team*",
            "Not sharing", std::nullopt, true, false, true},
    };
    for (const auto& c : cases) {
        const std::optional<SettingsHeadline> headline = SettingsHeadline::team(c.sharing);
        // Having no headline at all differs from having an empty one, so the headline is mapped to
        // an optional text before the comparison.
        EXPECT_EQ(headline ? std::optional<QString>(headline->markdown) : std::nullopt, c.headline);
        const SettingsStatus status = SettingsStatus::team(c.sharing);
        EXPECT_EQ(status.title, c.title);
        EXPECT_EQ(status.pill, c.pill) << c.title.toStdString();
        EXPECT_EQ(status.detail, c.detail) << c.title.toStdString();
        EXPECT_EQ(c.sharing.showsManageButton(), c.manage) << c.title.toStdString();
        EXPECT_EQ(c.sharing.showsWebsiteNote(), c.note) << c.title.toStdString();
        EXPECT_EQ(c.sharing.showsGroup(), c.group) << c.title.toStdString();
    }
    // Always over https, also for a server spoken to over http.
    EXPECT_EQ(TeamSettingsPage::teamPage(ServerHost::parse(u"127.0.0.1:8080"))->toString(), "https://127.0.0.1:8080/team/");
    // Without a server there is no address to open, and the answer is empty rather than a broken
    // link.
    EXPECT_FALSE(TeamSettingsPage::teamPage(std::nullopt));
    // The time of the last upload has no seconds, even where the locale's
    // short format holds them (the C locale's does).
    const QLocale kept;
    // The default locale belongs to the whole process. The copy in kept is taken before the change
    // and put back afterwards, or the tests that run later would format their times in the C
    // locale. The check in between is an EXPECT, because a failing ASSERT would return before the
    // restore.
    QLocale::setDefault(QLocale::c());
    // Index 5 is the sixth row, the one sharing with an upload at 9:05. A row added above it in
    // the table moves the index.
    EXPECT_EQ(SettingsStatus::team(cases[5].sharing).detail, "Last shared 09:05");
    QLocale::setDefault(kept);
}

// Covers what the shared plan's group shows for five reporter states, signed out and signed in,
// and the words of the question asked before a person's reports are stopped.
TEST(SharedPlanGroupPlan, FollowsTheReporterAndTheAccount)
{
    using S = SharedPlanSettings::ReporterState;
    using Plan = SharedPlanSettings::Plan;
    // Read by column, the seven flags follow simple rules. The first is the opposite of signedIn
    // and the last equals it. The third is set only for NotInstalled and the fourth only for
    // Outdated, both signed in. The fifth is set for Installed, Outdated and OtherAccount whether
    // signed in or not, so what was installed can still be dealt with after signing out. The sixth
    // is set only for Unreadable while signed in.
    const struct {
        bool signedIn;
        S state;
        Plan plan;
    } cases[] = {
        {false, S::NotInstalled, {true, false, false, false, false, false, false}},
        {false, S::Unreadable, {true, false, false, false, false, false, false}},
        {false, S::Installed, {true, true, false, false, true, false, false}},
        {false, S::Outdated, {true, true, false, false, true, false, false}},
        {false, S::OtherAccount, {true, true, false, false, true, false, false}},
        {true, S::NotInstalled, {false, true, true, false, false, false, true}},
        {true, S::Outdated, {false, true, false, true, true, false, true}},
        {true, S::Installed, {false, true, false, false, true, false, true}},
        {true, S::OtherAccount, {false, true, false, false, true, false, true}},
        {true, S::Unreadable, {false, true, false, false, false, true, true}},
    };
    // The state is an enum class without a printer, so a failing row is named by the signed-in
    // flag and the state's number.
    for (const auto& c : cases)
        EXPECT_EQ(SharedPlanSettings::plan(c.signedIn, c.state), c.plan) << c.signedIn << " " << int(c.state);

    // The second value in the braces below says whether the reports are also deleted. Only then
    // does the title mention deletion, and only then is there a message, since stopping alone
    // gives no warning about the estimates.
    const QuotaPerson sam {"a1", "Sam", false, false, {}, {}, {}, {}};
    EXPECT_EQ(SharedPlanSettings::confirmationTitle({sam, false}), "Stop Sam's reports?");
    EXPECT_EQ(SharedPlanSettings::confirmationTitle({sam, true}), "Stop Sam's reports and delete what they reported?");
    EXPECT_FALSE(SharedPlanSettings::confirmationMessage({sam, false}));
    EXPECT_EQ(SharedPlanSettings::confirmationMessage({sam, true}), "This week's estimates change.");
}

// The parameter is Reduce Motion, and each test of this suite runs once with it off and once with
// it on. The environment is fixed in SetUp so that it stands before a test builds its first
// widget.
class Pages : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { fixViewEnvironment(GetParam()); }
};

// Pictures of a page in both appearances, on the settings window's sheet; the
// page is handed back afterwards.
void pictures(QWidget* page, int height, const QString& name)
{
    // A fresh sheet is made for each appearance and the same page moves from one to the next, so
    // both pictures show the same state.
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        QWidget* sheet = makeSheet(scheme);
        auto* layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        page->setMinimumSize(488, height);
        layout->addWidget(page);
        saveToGallery(renderWidget(sheet, 2), name + u'-' + QString::fromLatin1(schemeName(scheme)));
        // Adding the page to the layout made it a child of the sheet, and deleting the sheet would
        // delete it too, although the callers keep their pages on the stack. Taking it out first
        // prevents that. The call also hides the page, so later checks read its widgets and not
        // whether it is on screen.
        page->setParent(nullptr);
        delete sheet;
    }
}

// Sign-in against the loopback server: the code with the sentence that names
// the host, Copy Code, then the signed-in card with the e-mail.
TEST_P(Pages, AccountSignInCopyAndSignedIn)
{
    // Declared before the pages, so it outlives them: they work on its account, team sync and
    // settings until they are destroyed.
    Services s;
    // Without a listening server each wait below would run to its full limit before failing, so
    // the test stops here.
    ASSERT_TRUE(s.server.isListening());
    s.signIn();
    AccountSettingsPage page(*s.account);
    page.show();
    EXPECT_EQ(page.statusCard()->title()->text(), "Not signed in");
    ASSERT_TRUE(page.actionButton());
    EXPECT_EQ(page.actionButton()->text(), "Sign In…");
    EXPECT_TRUE(page.footer());

    // Hold the token back until the code has been looked at.
    s.server.script("POST", "/v1/auth/device/token", {Reply::json(400, R"({"error":"authorization_pending"})"),
                                                        Reply::json(200, R"({"access_token":"tok-1"})")});
    QTest::mouseClick(page.actionButton(), Qt::LeftButton);
    // The code arrives after a round trip to the server. The group is asked for anew on each try,
    // because the page has none until then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.codeGroup() != nullptr; }, 10000));
    EXPECT_FALSE(page.actionButton());
    EXPECT_EQ(qobject_cast<QLabel*>(page.codeText())->text(), "WXYZ-1234");
    EXPECT_EQ(page.codeFooter()->text(), "Enter this code at 127.0.0.1 to finish signing in.");
    // The label is read right after the click, before a longer wait, because "Copied" is only
    // shown for a while.
    QTest::mouseClick(page.copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "WXYZ-1234");
    EXPECT_EQ(page.copyButton()->text(), "Copied");
    pictures(&page, 420, QStringLiteral("settings-account-code"));

    // Two waits, because the token arrives before the user does. In between the card may read
    // "Signed in", as the plan's last row has it, and only the reply of /v1/me brings the e-mail.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.account->isSignedIn() && page.statusCard(); }, 15000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.statusCard()->title()->text() == "ada@example.net"; }, 10000));
    EXPECT_FALSE(page.codeGroup());
    EXPECT_EQ(page.actionButton()->text(), "Sign Out");
    EXPECT_EQ(page.headline()->headline(), SettingsHeadline::account(true));
    pictures(&page, 300, QStringLiteral("settings-account-signed-in"));

    // The team page of the same account: the team chosen, sharing off.
    auto* plan = new SharedPlanSettings({});
    // Signed in with nothing installed is the state that would normally offer Apply, which makes
    // it a real test of the empty store below.
    plan->setState({true, SharedPlanSettings::ReporterState::NotInstalled, {}, {}, false, {}, {}, {}});
    // The test picks no team itself: the card is expected to name the only team in the /v1/me
    // reply.
    TeamSettingsPage team(*s.team, *s.account, s.settings,
        {[&] { return ServerHost::parse(s.server.host()); }, [] { return QStringLiteral("{}"); },
            [&](const QUrl& url) { s.opened.append(url); }},
        plan);
    team.show();
    EXPECT_EQ(team.statusCard()->title()->text(), "Core *team*");
    // A store without actions offers no buttons that would do nothing.
    EXPECT_FALSE(plan->button("Apply"));
    // The check reaches the add row by climbing two parents from its button, so it depends on how
    // deeply the button is nested. Another container around it would make this look at the wrong
    // widget.
    EXPECT_TRUE(plan->addButton()->parentWidget()->parentWidget()->isHidden());
    ASSERT_TRUE(team.shareToggle());
    EXPECT_TRUE(team.sharingGroup());
    pictures(&team, 760, QStringLiteral("settings-team-page"));
}

// The group's buttons follow the store, the add field its name check, and a
// new person's sheet copies its instructions marked secret.
TEST_P(Pages, SharedPlanGroupAddsAndRevokes)
{
    // Each action of the store appends one entry here, so the checks can tell what was called,
    // with which values and how often.
    QList<QString> calls;
    SharedPlanSettings::Store store;
    // Follows the group's contract for names: a usable name comes back trimmed, and one made of
    // blanks gives nothing, which keeps the add button off.
    store.validName = [](const QString& name) {
        const QString trimmed = name.trimmed();
        return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    };
    // Fixed sentences instead of real ages keep the pictures and checks independent of the clock.
    store.lastReportText = [](const std::optional<QDateTime>& at, const QDateTime&) {
        return at ? QStringLiteral("Last report 5m ago") : QStringLiteral("No report yet");
    };
    store.thisComputerStatus = [](SharedPlanSettings::ReporterState, const std::optional<QDateTime>&, const QDateTime&) {
        return QStringLiteral("Off");
    };
    store.instructions = [](const QString& token, const QString& base) { return token + u'\n' + base; };
    store.applyStatusLine = [&] { calls.append("apply"); };
    store.removeStatusLine = [&] { calls.append("remove"); };
    // The answer is given before the call returns, so the new person's sheet is already there
    // right after the Return key. The log keeps the name as it was passed in, while the created
    // person gets the trimmed one.
    store.addPerson = [&](const QString& name, std::function<void(std::optional<SharedPlanSettings::CreatedPerson>)> done) {
        calls.append("add " + name);
        done(SharedPlanSettings::CreatedPerson {"b2", name.trimmed(), "tok-b2"});
    };
    // The flag is written as a number, 0 for stopping the reports only and 1 for deleting them as
    // well.
    store.revoke = [&](const QuotaPerson& person, bool purge) { calls.append(QStringLiteral("revoke %1 %2").arg(person.id).arg(purge)); };
    QWidget* sheet = makeSheet(ColorScheme::light);
    auto* layout = new QVBoxLayout(sheet);
    auto* group = new SharedPlanSettings(store);
    group->setFixedWidth(488);
    layout->addWidget(group);
    const QuotaPerson sam {"a1", "Sam", false, false, {}, QDateTime::currentDateTime(), 1.5, 20};
    // This state has a problem text and nothing installed, so the Apply button and the note under
    // it are both there for the checks and the pictures.
    group->setState({true, SharedPlanSettings::ReporterState::NotInstalled, {}, QStringLiteral("Can't reach the Pomarel server. Check your connection."), false, {sam}, {}, "https://pomarel.example"});
    sheet->show();
    ASSERT_TRUE(group->button("Apply"));
    QTest::mouseClick(group->button("Apply"), Qt::LeftButton);
    EXPECT_EQ(calls, QStringList {"apply"});
    EXPECT_FALSE(group->problemNote()->isHidden());
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        // The sheet is switched while it lives instead of being rebuilt, so the pictures also show
        // whether the widgets follow a change of appearance.
        Theme::setWindowScheme(sheet, scheme);
        saveToGallery(renderWidget(sheet, 2), QStringLiteral("settings-shared-plan-") + schemeName(scheme));
    }

    // Busy: every action control is off.
    group->setState({true, SharedPlanSettings::ReporterState::Outdated, {}, {}, true, {sam}, {}, {}});
    EXPECT_FALSE(group->button("Update")->isEnabled());
    EXPECT_FALSE(group->button("Remove")->isEnabled());
    // A valid name goes in first, so the add button can only be off because the group is busy and
    // not because the field is empty.
    group->nameField()->setText("Kim");
    EXPECT_FALSE(group->addButton()->isEnabled());
    // Calls the action directly, past the disabled button, as the Return key might. The log must
    // still hold the single "apply" from before.
    group->add();
    EXPECT_EQ(calls.size(), 1);

    group->setState({true, SharedPlanSettings::ReporterState::Installed, {}, {}, false, {sam}, {}, "https://pomarel.example"});
    EXPECT_FALSE(group->button("Apply"));
    group->nameField()->setText("   ");
    EXPECT_FALSE(group->addButton()->isEnabled());
    group->nameField()->setText(" Kim ");
    QTest::keyClick(group->nameField(), Qt::Key_Return);
    // The group hands over the raw text of the field, hence the two blanks after "add": one from
    // the log and one from the typed name. Trimming is left to the store.
    EXPECT_EQ(calls.last(), "add  Kim ");
    EXPECT_TRUE(group->nameField()->text().isEmpty());
    ASSERT_TRUE(group->installSheet());
    auto* copy = group->installSheet()->findChild<PanelButton*>("copy");
    QTest::mouseClick(copy, Qt::LeftButton);
    // The token comes from the person the store created and the address from the state set above;
    // the store's instructions join them with a line break.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "tok-b2\nhttps://pomarel.example");
    // Clipboard managers that know this type leave the entry out of their history, which matters
    // because the text holds a token.
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data("x-kde-passwordManagerHint"), "secret");
    EXPECT_EQ(copy->text(), "Copied");
    saveToGallery(renderWidget(group->installSheet(), 2), QStringLiteral("settings-install-sheet"));
    QTest::mouseClick(group->installSheet()->findChild<PanelButton*>("close"), Qt::LeftButton);
    // The sheet may go only after the click has been handled, so its absence is waited for. The
    // copy pointer found in it must not be used from here on.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !group->installSheet(); }, 5000));

    // Revoking goes through the confirmation; Cancel revokes nothing.
    group->confirmRevoke({sam, true});
    ASSERT_TRUE(group->confirmation());
    EXPECT_EQ(group->confirmation()->text(), "Stop Sam's reports and delete what they reported?");
    EXPECT_EQ(group->confirmation()->informativeText(), "This week's estimates change.");
    QList<QString> buttons;
    // The buttons are told apart by their labels, as the confirming one changes its text: "Revoke
    // and Delete" when the reports go too, "Revoke" otherwise.
    for (QAbstractButton* button : group->confirmation()->buttons())
        buttons.append(button->text());
    EXPECT_TRUE(buttons.contains("Revoke and Delete"));
    for (QAbstractButton* button : group->confirmation()->buttons()) {
        if (button->text() == "Cancel")
            button->click();
    }
    // The last entry is still the added person, which shows that Cancel did not reach the store.
    EXPECT_FALSE(calls.last().startsWith("revoke"));
    group->confirmRevoke({sam, false});
    for (QAbstractButton* button : group->confirmation()->buttons()) {
        if (button->text() == "Revoke")
            button->click();
    }
    EXPECT_EQ(calls.last(), "revoke a1 0");
    delete sheet;
}

// The panel's block: a line per person, the hidden ones, the unaccounted
// rest and the preliminary note.
TEST_P(Pages, SharedPlanSummaryRows)
{
    // A fixed Monday morning. The reset four days later falls on a Friday, and the first person's
    // report 300 seconds earlier is five minutes old whenever the test runs.
    const QDateTime now(QDate(2026, 3, 2), QTime(9, 0));
    SharedPlanSummary summary;
    summary.weeklyPct = std::nullopt;
    summary.resetsAt = QDateTime(QDate(2026, 3, 6), QTime(9, 0));
    // The first share rounds from 42.4 to "42%". The second is above 100, has no report time and
    // sets the last flag, and its name is too long for the column, so one row covers several
    // extremes.
    summary.rows = {{"s", "You", true, 42.4, now.addSecs(-300), false},
        {"a", "Sam with a very long name that does not fit in the column at all", false, 140, std::nullopt, true}};
    summary.hiddenCount = 1;
    summary.hiddenPct = 3;
    summary.unaccounted = std::nullopt;
    summary.preliminary = true;
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        QWidget* sheet = makeSheet(scheme);
        auto* layout = new QVBoxLayout(sheet);
        auto* view = new SharedPlanSummaryView(summary, now);
        view->setFixedWidth(380);
        layout->addWidget(view);
        saveToGallery(renderWidget(sheet, 2), QStringLiteral("panel-shared-plan-") + schemeName(scheme));
        EXPECT_EQ(view->weekLine()->text(), "Week — · resets Fri 9:00 AM");
        // Two people, one line for the hidden ones and one for the unaccounted rest make four. It
        // is an ASSERT because the lines below index into the list.
        ASSERT_EQ(view->rows().size(), 4);
        EXPECT_EQ(view->rows()[0]->share()->text(), "42%");
        EXPECT_EQ(view->rows()[1]->share()->text(), "140%");
        EXPECT_EQ(view->rows()[1]->fraction(), 1.4); // the meter clamps it
        EXPECT_EQ(view->rows()[1]->age()->color(), Palette::orange);
        EXPECT_EQ(view->rows()[0]->age()->color(), Palette::muted);
        EXPECT_EQ(view->rows()[2]->name()->text(), "1 more");
        EXPECT_EQ(view->rows()[2]->share()->text(), "3%");
        EXPECT_FALSE(view->rows()[2]->age());
        EXPECT_EQ(view->rows()[3]->name()->text(), "Unaccounted");
        // An unknown share is a dash and not 0%, which would claim that everything is accounted
        // for.
        EXPECT_EQ(view->rows()[3]->share()->text(), "—");
        ASSERT_TRUE(view->preliminaryNote());
        // Narrow enough that the header no longer fits on one line. The sheet is rendered again
        // before the check so that the layout runs with the new width.
        view->setFixedWidth(200);
        renderWidget(sheet, 1);
        EXPECT_TRUE(view->headerStacked());
        delete sheet;
    }

    // The week line gives the hour and minute, never seconds, whatever the
    // locale's short format holds (the C locale's holds seconds).
    const QLocale kept;
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(SharedPlanSummaryView::week(summary), "Week — · resets Fri 09:00");
    QLocale::setDefault(kept);
}

// Over the application's store: what the store says shows, the way the page
// words it.
TEST_P(Pages, SharedPlanGroupFollowsTheStore)
{
    AccountServer server;
    AccountTransport transport;
    TempHome home;
    // The account's closures read this variable by reference, so changing it signs the store's
    // account in without a server.
    bool signedIn = false;
    SharedPlanStore::Account account;
    account.token = [&]() -> std::optional<QString> { return signedIn ? std::optional<QString>("tok") : std::nullopt; };
    account.userID = [&]() -> std::optional<QString> { return signedIn ? std::optional<QString>("u-1") : std::nullopt; };
    account.isSignedIn = [&] { return signedIn; };
    account.selfName = [] { return QStringLiteral("Ada"); };
    account.refreshAccount = [](std::function<void()> done) { done(); };
    // The account is moved into the store and not used afterwards. The closures refer to the
    // server, the home and signedIn, which are declared earlier and so outlive the store.
    SharedPlanStore store(std::move(account), transport,
        {[&] { return ServerHost::parse(server.host()); }, [&] { return home.file(".claude"); },
            [] { return std::optional<QString>(); }, [] { return QDateTime::currentDateTimeUtc(); }});
    // "Sign In…" switches the settings window the group sits in.
    struct Window : QWidget, SettingsNavigation {
        void selectTab(SettingsTab tab) override { navigated.append(tab); }
        QList<SettingsTab> navigated;
    } window;
    // The window is the group's way to the navigation and is declared after the store, so it is
    // destroyed before the store.
    SharedPlanSettings* group = SharedPlanSettings::over(store, &window);
    ASSERT_TRUE(group->button("Sign In…"));
    EXPECT_FALSE(group->button("Apply"));
    QTest::mouseClick(group->button("Sign In…"), Qt::LeftButton);
    EXPECT_EQ(window.navigated, QList<SettingsTab> {SettingsTab::account});

    // No wait is needed: the group shows the store's new problem before setProblem returns.
    store.setProblem(SharedPlanStore::Problem::unreachable());
    EXPECT_FALSE(group->problemNote()->isHidden());
    EXPECT_EQ(group->problemNote()->text(), "Can't reach the Pomarel server. Check your connection.");
    store.setProblem(SharedPlanStore::Problem::text("The server refused."));
    EXPECT_EQ(group->problemNote()->text(), "The server refused.");

    signedIn = true;
    // Changing the variable tells nobody, so the state is read from the store and handed to the
    // group by hand.
    group->setState(SharedPlanSettings::stateOf(store));
    EXPECT_FALSE(group->button("Sign In…"));
    ASSERT_TRUE(group->button("Apply"));
    // The expected text comes from the store's own function, so this checks that the group passes
    // the right state on and leaves the wording to other tests.
    EXPECT_EQ(group->findChild<ThemeLabel*>("thisComputerStatus")->text(),
        SharedPlanStore::thisComputerStatus(SharedPlanStore::State::NotInstalled, std::nullopt, QDateTime::currentDateTime()));
    // Without the scripts the install cannot run, and the card says so.
    QTest::mouseClick(group->button("Apply"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return store.statusLineProblem().has_value(); }, 5000));
    // The window is never shown, so a plain visibility check would fail. isVisibleTo asks whether
    // the note would be seen if the group were.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const QList<SettingsNote*> notes = group->findChildren<SettingsNote*>();
        return std::any_of(notes.begin(), notes.end(),
            [&](SettingsNote* note) { return note->text() == *store.statusLineProblem() && note->isVisibleTo(group); });
    }, 5000));
}

// On a real X display the code reaches the desktop's clipboard (read back by
// another program), and the instructions carry the secret hint for clipboard
// managers among their targets.
TEST(AccountPageOnX11, CopyCodeAndInstructionsReachTheDesktopClipboard)
{
    // Another program has to read the clipboard, because Qt answers for its own content within the
    // process and would not prove that anything reached the display.
    const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    if (xclip.isEmpty())
        GTEST_SKIP() << "xclip is not installed";
    POMAREL_RUN_ON_PRIVATE_X_SERVER();
    // An X selection stays with its owner, which has to answer each request for it. Blocking until
    // xclip ends would leave both sides waiting, so the event loop runs instead. A failed start or
    // more than ten seconds gives an empty text, which fails the comparison.
    const auto read = [&](const QStringList& arguments) {
        QProcess process;
        process.start(xclip, QStringList {"-o", "-selection", "clipboard"} + arguments);
        // The event loop turns meanwhile: this program answers for its clipboard.
        if (!process.waitForStarted(5000) || !QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000))
            return QString();
        return QString::fromUtf8(process.readAllStandardOutput());
    };

    Services s;
    s.signIn();
    // No token is granted here, so the code and its button stay up through the slow reads. The
    // sign-in is cancelled further down.
    s.server.script("POST", "/v1/auth/device/token", {Reply::json(400, R"({"error":"authorization_pending"})")});
    AccountSettingsPage page(*s.account);
    page.resize(488, 500);
    page.show();
    QTest::mouseClick(page.actionButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.copyButton() != nullptr; }, 10000));
    QTest::mouseClick(page.copyButton(), Qt::LeftButton);
    EXPECT_EQ(read({}), "WXYZ-1234");
    // Reading through xclip turned the event loop in the meantime, so the label has to last longer
    // than that before it goes back to "Copy Code".
    EXPECT_EQ(page.copyButton()->text(), "Copied");
    EXPECT_TRUE(QTest::qWaitFor([&] { return page.copyButton()->text() == "Copy Code"; }, 5000));
    s.account->cancelSignIn();

    SecretClipboard::copy("Token (paste it when the installer asks):\ntok-9");
    EXPECT_EQ(read({}), "Token (paste it when the installer asks):\ntok-9");
    // TARGETS is the standard request for the list of formats the owner offers. The second read
    // runs only when the check fails, to print that list.
    EXPECT_TRUE(read({"-t", "TARGETS"}).contains("x-kde-passwordManagerHint")) << read({"-t", "TARGETS"}).toStdString();
}

// The names replace the default indexes, so a run is listed as
// Motion/Pages.SharedPlanSummaryRows/ReducedMotion.
INSTANTIATE_TEST_SUITE_P(Motion, Pages, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? "ReducedMotion" : "Motion"; });
