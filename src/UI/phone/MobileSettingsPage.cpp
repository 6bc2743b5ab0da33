/*
 * Builds the fixed rows once in the constructor and from then on redraws from outside state:
 * refresh() reads the bridge, the settings and the account anew, while rebuildStatus() and
 * rebuildReplies() replace their blocks as a whole. A click on a switch writes to AppSettings,
 * whose changed signal comes back into refresh() and, except for the notification details, goes on
 * to the bridge. The pairing buttons call the bridge, and its stateChanged brings the result back
 * here. syncSheet() opens or closes the pairing sheet by the bridge's stage, but only while the
 * page is visible.
 */
#include "UI/phone/MobileSettingsPage.h"

#include "Model/SettingsHeadline.h"
#include "Model/SettingsStatus.h"
#include "Services/Account/AccountManager.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Phone/MobileBridge.h"
#include "UI/kit/QuietButton.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/kit/PanelButton.h"
#include "UI/phone/MobileHeadlineSource.h"
#include "UI/phone/PairingSheet.h"
#include "UI/phone/ReplyLogRow.h"
#include "UI/settings/SettingsFooter.h"
#include "UI/settings/SettingsGroup.h"
#include "UI/settings/SettingsNote.h"
#include "UI/settings/SettingsRow.h"
#include "UI/settings/SettingsStatusCard.h"
#include "UI/settings/SettingsToggle.h"
#include "UI/settings/SignalSwitch.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace pomarel {

namespace {

using Stage = PhoneLinkState::Stage;

// A column without margins whose content is replaced as a whole.
QVBoxLayout* column(QWidget* holder, int spacing)
{
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Removes a view that a click inside it may still be running through.
void retire(QVBoxLayout* layout, QWidget* view)
{
    // Null is allowed, as the first build has nothing to remove. After that the order is: out of
    // the layout so the successor takes the place, hidden so the two don't overlap, and deleted
    // only from the event loop. A plain delete would destroy a button whose clicked signal is
    // still being handled, as with "Show all".
    if (!view)
        return;
    layout->removeWidget(view);
    view->hide();
    view->deleteLater();
}

SettingsToggle* toggle(const QString& title, const QString& info)
{
    return new SettingsToggle(title, SettingsRow::Info {title, info});
}

} // namespace

// m_statusArea, m_keyAnswers and m_repliesArea have no initial value and are set only in the body,
// m_keyAnswers because its control wraps m_keysState. refresh() and rebuildReplies() use all
// three, so these calls have to stay at the end.
MobileSettingsPage::MobileSettingsPage(
    MobileBridge& bridge, AppSettings& settings, AccountManager& account, QWidget* parent)
    : SettingsPage(SettingsTab::phone, std::nullopt, parent)
    , m_bridge(bridge)
    , m_settings(settings)
    , m_account(account)
    , m_fromPhone(new SettingsGroup(tr("From the phone")))
    , m_notifications(new SettingsGroup(tr("Notifications")))
    , m_repliesToggle(toggle(tr("Allow replies from the phone"),
          tr("Replies answer an agent's permission prompt from the phone: the agent's Orca terminal gets the key its "
             "dialog takes to allow or to deny, only while the agent waits on that very prompt; nothing else is "
             "typed. With Pomarel's Claude Code hook, the phone also answers its permissions, questions and plans, in "
             "any terminal; through Codex's background server, Codex's command and edit approvals and its questions. "
             "Each one shows up here and as a notification.")))
    // The terminals that take typed answers here are reached through their own
    // tools or sockets as the user: nothing on this desktop has to be granted.
    , m_keysState(new ThemeLabel(tr("Allowed"), Typography::meta(), Palette::muted))
    , m_chatToggle(toggle(tr("Show conversations on the phone"),
          tr("The phone can then read what you and a Claude Code agent wrote, sealed from this computer to your phone, "
             "and kept on neither the relay nor the phone.")))
    , m_promptsToggle(toggle(tr("Allow prompts from the phone"),
          tr("What you type on the phone is pasted into the agent's terminal and sent: in Orca and tmux, up to 8,000 "
             "bytes, slash commands included, never shell (!) commands, and never while the agent asks a question. "
             "Each prompt shows up here and as a notification. Needs conversations on the phone.")))
    , m_titlesToggle(toggle(tr("Show task titles on the phone"),
          tr("A task title sums up what you asked the agent, so it stays on this computer unless you turn this on. It "
             "then shows in the phone app, never in a notification.")))
    , m_usageToggle(toggle(tr("Show usage history on the phone"),
          tr("The phone can then show your usage history: cost, tokens and the time agents waited for you, day by "
             "day, with your project and model names. It is sent sealed from this computer to your phone, and kept on "
             "neither the relay nor the phone's storage.")))
    , m_stopsToggle(toggle(tr("Allow stopping dev servers from the phone"),
          tr("The phone's Ports tab can then stop one dev server at a time, after a confirmation and a Face ID or "
             "passcode check. Never databases, containers, agents or other apps, and never a force quit. Each stop "
             "shows up as a notification and under Recent actions.")))
    , m_detailsToggle(toggle(tr("Show details in notifications"),
          tr("A notification then says what the agent asks or did — the command, the question, the plan's first line "
             "or its last message — titled with the task and branch. It can show on the lock screen. Off, it names "
             "the agent and its status only.")))
    , m_error(new SettingsNote(QString(), true))
{
    // The status card and its footer.
    auto* statusArea = new QWidget;
    m_statusArea = column(statusArea, 0);
    addContent(statusArea);

    // What the phone may do. The state of typed answers follows the replies
    // switch directly.
    auto* keysControl = new QWidget;
    auto* keysLayout = new QHBoxLayout(keysControl);
    keysLayout->setContentsMargins(0, 0, 0, 0);
    keysLayout->setSpacing(8);
    m_keysState->setFixedToIdeal(true);
    keysLayout->addWidget(m_keysState, 0, Qt::AlignVCenter);
    const QString keysTitle = tr("Answers in Orca, tmux, GNU screen, Zellij, WezTerm and kitty");
    m_keyAnswers = new SettingsRow(keysTitle,
        SettingsRow::Info {keysTitle,
            tr("Where no hook takes the answer, the phone's answer is typed as the keys the agent's dialog takes, once "
               "the screen shows that very dialog: in Orca, tmux, GNU screen, Zellij, WezTerm and kitty (with remote "
               "control on), for Claude Code, Gemini CLI, Hermes and Codex. GNU screen gets digits, Return, Esc, Tab "
               "and the arrow keys only, never text. Other terminals (GNOME Terminal, Konsole, Alacritty, editors' "
               "terminals) can't be answered: run the agent in tmux there.")},
        SettingsRowReading::value, keysControl);
    // The order here is the order in which the rows are added. The casts give the braced list a
    // single element type, which the loop needs because the rows are of two classes.
    for (QWidget* row : {static_cast<QWidget*>(m_repliesToggle), static_cast<QWidget*>(m_keyAnswers),
             static_cast<QWidget*>(m_chatToggle), static_cast<QWidget*>(m_promptsToggle),
             static_cast<QWidget*>(m_titlesToggle), static_cast<QWidget*>(m_usageToggle),
             static_cast<QWidget*>(m_stopsToggle)})
        m_fromPhone->addRow(row);
    m_fromPhone->setFooter(new SettingsFooter(tr("Everything is off until you turn it on."), std::nullopt, QString()));
    addContent(m_fromPhone);
    m_notifications->addRow(m_detailsToggle);
    addContent(m_notifications);

    auto* repliesArea = new QWidget;
    m_repliesArea = column(repliesArea, 0);
    addContent(repliesArea);
    addContent(m_error);

    // Pairs each switch with the setter it writes to. A new switch needs an entry here, its
    // changed signal in the refresh() list below and a setOn() line in refresh(); if the bridge
    // acts on it, its signal belongs in the phoneSwitchesChanged list as well.
    const std::pair<SettingsToggle*, void (AppSettings::*)(bool)> writes[] = {
        {m_repliesToggle, &AppSettings::setMobileRepliesEnabled},
        {m_chatToggle, &AppSettings::setMobileChatEnabled},
        {m_promptsToggle, &AppSettings::setMobilePromptsEnabled},
        {m_titlesToggle, &AppSettings::setMobileTaskTitlesEnabled},
        {m_usageToggle, &AppSettings::setMobileUsageEnabled},
        {m_stopsToggle, &AppSettings::setMobileStopsEnabled},
        {m_detailsToggle, &AppSettings::setMobileNotificationDetails},
    };
    // The settings are captured themselves, not reached through `this`: GCC 12's
    // -fsanitize=vptr calls a member function pointer on a member of a
    // captured `this` with an object it never loaded (the sanitized build
    // crashed here). The setter is copied out of its binding, as clang 14
    // (the fuzz build's compiler) cannot capture a structured binding.
    for (const auto& [row, setter] : writes) {
        const auto write = setter;
        // Bound to clicked, which Qt emits when a button is activated but not when setChecked()
        // changes it in code. The page doesn't update anything else here: the rest follows from
        // the setting's changed signal.
        connect(row->toggle(), &QAbstractButton::clicked, this,
            [settings = &m_settings, write](bool on) { (settings->*write)(on); });
    }

    // The bridge hears of every change of what the phone may do.
    for (auto changed : {&AppSettings::mobileChatEnabledChanged, &AppSettings::mobilePromptsEnabledChanged,
             &AppSettings::mobileRepliesEnabledChanged, &AppSettings::mobileStopsEnabledChanged,
             &AppSettings::mobileTaskTitlesEnabledChanged, &AppSettings::mobileUsageEnabledChanged})
        connect(&m_settings, changed, this, &MobileSettingsPage::phoneSwitchesChanged);
    // Several settings signals meet in one signal of the page, which is passed on to the bridge.
    // These connections are made before those to refresh(), and Qt calls slots in the order of
    // connection, so phoneSwitchesChanged goes out before the page redraws itself.
    connect(this, &MobileSettingsPage::phoneSwitchesChanged, &m_bridge, &MobileBridge::settingsChanged);
    for (auto changed : {&AppSettings::mobileChatEnabledChanged, &AppSettings::mobilePromptsEnabledChanged,
             &AppSettings::mobileRepliesEnabledChanged, &AppSettings::mobileStopsEnabledChanged,
             &AppSettings::mobileTaskTitlesEnabledChanged, &AppSettings::mobileUsageEnabledChanged,
             &AppSettings::mobileNotificationDetailsChanged})
        connect(&m_settings, changed, this, &MobileSettingsPage::refresh);

    connect(&m_bridge, &MobileBridge::stateChanged, this, &MobileSettingsPage::refresh);
    connect(&m_bridge, &MobileBridge::phoneOnlineChanged, this, &MobileSettingsPage::refresh);
    connect(&m_bridge, &MobileBridge::lastErrorChanged, this, &MobileSettingsPage::refresh);
    // The reply log has its own path: a new entry rebuilds only the list and leaves the status
    // card and its buttons alone.
    connect(&m_bridge, &MobileBridge::replyLogChanged, this, &MobileSettingsPage::rebuildReplies);
    connect(&m_account, &AccountManager::signedInChanged, this, &MobileSettingsPage::refresh);
    connect(&m_account, &AccountManager::hasTokenChanged, this, &MobileSettingsPage::refresh);
    // refresh() comes first while m_replies is still null, so it hides the replies area;
    // rebuildReplies() then sets the visibility itself once the log has been read. The sheet isn't
    // opened from here, since the page isn't visible yet.
    refresh();
    rebuildReplies();
}

// The question and the sheet have the window as their parent, not the page, so they would outlive
// it if they weren't removed here. Both pointers are QPointers and read null when the dialog has
// already closed and been deleted. Deleting a message box emits no finished(), so the unpair
// handler doesn't run.
MobileSettingsPage::~MobileSettingsPage()
{
    // A question still open goes with the page, unanswered.
    if (m_unpairQuestion)
        delete m_unpairQuestion;
    // Closed quietly because reject() would cancel the pairing in the bridge; the page going away
    // is no decision by the user.
    if (m_sheet)
        m_sheet->dismissQuietly();
}

// Takes no hint of what changed and sets everything from the current values, so any signal can
// lead here and repeated calls give the same result. The status block is replaced each time, even
// when only a switch changed, so pointers to its card or buttons must not be kept across a call.
void MobileSettingsPage::refresh()
{
    const PhoneLinkState& state = m_bridge.state();
    const PhoneAccess access = MobileHeadlineSource::access(m_account);
    setHeadline(SettingsHeadline::phone(state, access, m_bridge.phoneOnline()));
    rebuildStatus();

    const bool paired = state.stage == Stage::paired;
    // Unless a phone is paired both groups are hidden, yet the switches below still get their
    // values, so they are right as soon as a pairing brings the groups back.
    m_fromPhone->setVisible(paired);
    m_notifications->setVisible(paired);
    m_repliesToggle->toggle()->setOn(m_settings.mobileRepliesEnabled());
    m_chatToggle->toggle()->setOn(m_settings.mobileChatEnabled());
    m_promptsToggle->toggle()->setOn(m_settings.mobilePromptsEnabled());
    // Prompts need conversations; their own value is kept while greyed.
    m_promptsToggle->setEnabled(m_settings.mobileChatEnabled());
    m_titlesToggle->toggle()->setOn(m_settings.mobileTaskTitlesEnabled());
    m_usageToggle->toggle()->setOn(m_settings.mobileUsageEnabled());
    m_stopsToggle->toggle()->setOn(m_settings.mobileStopsEnabled());
    m_detailsToggle->toggle()->setOn(m_settings.mobileNotificationDetails());

    // This row depends on the replies switch as well as on the pairing: with replies off, nothing
    // is typed for the phone and the state of typed answers would mean nothing.
    m_keyAnswers->setVisible(paired && m_settings.mobileRepliesEnabled());

    // The error stands as long as the bridge holds one. Without one the text is emptied and the
    // note hidden, so an old message can't reappear.
    m_error->setText(m_bridge.lastError().value_or(QString()));
    m_error->setVisible(m_bridge.lastError().has_value());
    m_repliesArea->parentWidget()->setVisible(paired && m_replies);
    syncSheet();
}

// Chooses the buttons by stage and account. Paired with a usable account gives Unpair, with Pair
// Again before it if the bridge needs that; paired but signed out gives Unpair alone. Not paired
// gives Pair Phone if the account is usable. An unavailable link or a missing sign-in leaves the
// card without buttons.
void MobileSettingsPage::rebuildStatus()
{
    const PhoneLinkState& state = m_bridge.state();
    const PhoneAccess access = MobileHeadlineSource::access(m_account);
    const SettingsStatus status = SettingsStatus::phone(state, access, m_bridge.phoneOnline());

    std::optional<QString> meta;
    const PairRecord* record = m_bridge.record();
    // The record is checked as well as the stage, since it may be null; the card then simply has
    // no date. The time is made local before the date is taken: a pairing at 23:30 UTC on the 4th
    // reads as the 5th at UTC+2.
    if (state.stage == Stage::paired && record)
        meta = tr("Paired %1").arg(QLocale().toString(record->pairedAt.toLocalTime().date(), QLocale::ShortFormat));

    retire(m_statusArea, m_statusBlock);
    // Cleared at once because the old buttons go with the retired block, and not every stage makes
    // new ones. The accessors then return null rather than a button about to be deleted.
    m_pair = m_unpair = nullptr;
    QList<QWidget*> actions;
    if (state.stage == Stage::paired) {
        // A pairing that can't be used any more is offered anew at once.
        if (m_bridge.needsPairingAgain() && access == PhoneAccess::available) {
            m_pair = new PanelButton(tr("Pair Again…"), {PanelButtonStyle::Kind::primary, {}, {}});
            connect(m_pair, &QAbstractButton::clicked, &m_bridge, &MobileBridge::pairAgain);
            actions.append(m_pair);
        }
        m_unpair = new PanelButton(tr("Unpair"), {PanelButtonStyle::Kind::secondary, {}, {}});
        connect(m_unpair, &QAbstractButton::clicked, this, &MobileSettingsPage::askUnpair);
        actions.append(m_unpair);
    } else if (state.stage != Stage::unavailable && access == PhoneAccess::available) {
        m_pair = new PanelButton(tr("Pair Phone…"), {PanelButtonStyle::Kind::primary, {}, {}});
        // While a code is being created the button stays in place but greyed, so a second click
        // can't ask for another pairing. The next state change builds a new one.
        m_pair->setEnabled(state.stage != Stage::creating);
        connect(m_pair, &QAbstractButton::clicked, &m_bridge, &MobileBridge::startPairing);
        actions.append(m_pair);
    }

    auto* block = new QWidget;
    QVBoxLayout* layout = column(block, 6);
    m_card = new SettingsStatusCard(status, meta, false, actions);
    layout->addWidget(m_card);
    m_footer = nullptr;
    // An unavailable link shows the card alone, and m_footer stays null. The explanation of what
    // the link is for is added only before pairing; a paired phone gets the footer without it.
    if (state.stage != Stage::unavailable) {
        std::optional<QString> info;
        if (state.stage != Stage::paired)
            info = tr("Get a notification on your phone (iPhone or Android) when an agent finishes or needs you, see "
                      "every agent at a glance, and answer from it.");
        m_footer = new SettingsFooter(tr("Everything is end-to-end encrypted between this computer and your phone; the "
                                         "relay only passes sealed messages along."),
            info, tr("Phone"));
        auto* indent = new QWidget;
        auto* indented = new QHBoxLayout(indent);
        indented->setContentsMargins(12, 0, 12, 0);
        indented->addWidget(m_footer);
        layout->addWidget(indent);
    }
    m_statusBlock = block;
    m_statusArea->addWidget(block);
}

void MobileSettingsPage::rebuildReplies()
{
    // m_replies is a plain pointer, unlike m_statusBlock, so it must be handed to retire() first
    // and set to null right after. Left as it was, with an empty log the next rebuild would retire
    // a group that is already deleted.
    retire(m_repliesArea, m_replies);
    m_replies = nullptr;
    m_replyRows.clear();
    m_showAll = nullptr;
    const QList<MobileBridge::ReplyLogEntry>& log = m_bridge.replyLog();
    if (!log.isEmpty()) {
        // The group is given the length of the whole log, not the number of rows on show.
        m_replies = new SettingsGroup(tr("Recent replies and prompts"), QString::number(log.size()));
        // With five entries the collapsed list has three rows and "Show all (5)"; after a click it
        // has five and "Show fewer". With three or fewer all are shown and no button is made. The
        // type is spelled out for std::min because size() and collapsedReplies differ in type.
        const qsizetype shown = m_showsAllReplies ? log.size() : std::min<qsizetype>(log.size(), collapsedReplies);
        for (qsizetype i = 0; i < shown; ++i) {
            auto* row = new ReplyLogRow(log[i]);
            m_replies->addRow(row);
            m_replyRows.append(row);
        }
        if (log.size() > collapsedReplies) {
            m_showAll = QuietButton::textButton(m_showsAllReplies ? tr("Show fewer")
                                                                  : tr("Show all (%1)").arg(log.size()));
            // The click rebuilds the very group that holds this button, which works because
            // retire() defers the deletion. The choice lives in m_showsAllReplies, so it also
            // holds when new entries rebuild the list.
            connect(m_showAll, &QAbstractButton::clicked, this, [this] {
                m_showsAllReplies = !m_showsAllReplies;
                rebuildReplies();
            });
            auto* row = new SettingsCardRow(m_showAll);
            row->rowLayout()->setAlignment(m_showAll, Qt::AlignLeft | Qt::AlignVCenter);
            m_replies->addRow(row);
        }
        m_repliesArea->addWidget(m_replies);
    }
    m_repliesArea->parentWidget()->setVisible(m_bridge.state().stage == Stage::paired && m_replies);
}

void MobileSettingsPage::showEvent(QShowEvent* event)
{
    SettingsPage::showEvent(event);
    // Catches up on a stage that was reached while the page was hidden, when syncSheet() returned
    // without doing anything.
    syncSheet();
}

void MobileSettingsPage::syncSheet()
{
    // The sheet belongs to the window the page is shown in.
    if (!isVisible())
        return;
    const Stage stage = m_bridge.state().stage;
    const bool presented = stage == Stage::showingCode || stage == Stage::confirming;
    // Opens a sheet only if none is up and closes one only if the stage has left both steps. From
    // showingCode to confirming neither branch runs: the same sheet stays and redraws itself from
    // the bridge's signal.
    if (presented && !m_sheet) {
        m_sheet = new PairingSheet(m_bridge, window());
        // Deletion on close empties the QPointer, so a sheet closed with Esc doesn't keep a later
        // pairing from opening a new one. open() returns at once, so signals from the bridge go on
        // arriving as usual.
        m_sheet->setAttribute(Qt::WA_DeleteOnClose);
        m_sheet->open();
    } else if (!presented && m_sheet) {
        m_sheet->dismissQuietly();
        // The closed sheet is deleted only later, so the pointer is cleared by hand; otherwise a
        // new code arriving before that would find the old sheet and open none.
        m_sheet = nullptr;
    }
}

void MobileSettingsPage::askUnpair()
{
    // One question at a time: further clicks on Unpair do nothing until the open one is closed and
    // deleted, which empties the pointer.
    if (m_unpairQuestion)
        return;
    auto* question = new QMessageBox(window());
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setWindowModality(Qt::WindowModal);
    question->setIcon(QMessageBox::NoIcon);
    // The phone's name is its own: shown as written, never as markup.
    question->setTextFormat(Qt::PlainText);
    const QString title = tr("Unpair “%1”?").arg(m_bridge.state().phoneName);
    question->setWindowTitle(title);
    question->setText(title);
    question->setInformativeText(tr("The phone stops getting notifications from this computer until you pair it again."));
    QPushButton* unpair = question->addButton(tr("Unpair"), QMessageBox::DestructiveRole);
    QPushButton* cancel = question->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // Return and Esc both land on Cancel, so unpairing takes a deliberate choice of the other
    // button.
    question->setDefaultButton(cancel);
    question->setEscapeButton(cancel);
    // Only the Unpair button leads to the bridge; every other way of closing changes nothing. With
    // the page as context, the handler is disconnected when the page is destroyed.
    connect(question, &QMessageBox::finished, this, [this, question, unpair] {
        if (question->clickedButton() == unpair)
            m_bridge.unpair();
    });
    m_unpairQuestion = question;
    question->open();
}

} // namespace pomarel
