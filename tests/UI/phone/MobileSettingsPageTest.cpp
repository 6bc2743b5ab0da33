// The Phone page over a real phone bridge on the loopback relay and a real
// account: what each state of the link shows, the switches, the recent
// replies, unpairing, and pictures of the page light and dark.
#include "Services/Settings/AppSettings.h"
#include "Support/PhonePageFixture.h"
#include "Support/UiKitRender.h"
#include "Support/ViewTestEnvironment.h"
#include "UI/kit/Pill.h"
#include "UI/kit/QuietButton.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/kit/PanelButton.h"
#include "UI/phone/MobileHeadlineSource.h"
#include "UI/phone/MobileSettingsPage.h"
#include "UI/phone/ReplyLogRow.h"
#include "UI/settings/InfoButton.h"
#include "UI/settings/SettingsFooter.h"
#include "UI/settings/SettingsGroup.h"
#include "UI/settings/SettingsHeadlineText.h"
#include "UI/settings/SettingsNote.h"
#include "UI/settings/SettingsRow.h"
#include "UI/settings/SettingsStatusCard.h"
#include "UI/settings/SettingsToggle.h"
#include "UI/settings/SignalSwitch.h"

#include "UI/kit/SelectableText.h"
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWebSocket>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;
using Stage = PhoneLinkState::Stage;

namespace {

// Each test here runs twice, once per value of the bool. It goes to fixViewEnvironment() before
// the test body, and the suite at the end names false "animated" and true "reduced".
class PhonePage : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { fixViewEnvironment(GetParam()); }
};

// A card without a pill gives an empty string, so a test can compare with QString() and needs no
// null check of its own. The two helpers below do the same for the detail and the meta line.
QString cardPill(const SettingsStatusCard* card)
{
    return card->pill() ? card->pill()->text() : QString();
}

QString cardDetail(const SettingsStatusCard* card)
{
    return card->detail() ? card->detail()->text() : QString();
}

QString cardMeta(const SettingsStatusCard* card)
{
    return card->meta() ? card->meta()->text() : QString();
}

// Renders the whole page light and dark into the gallery once it stands
// still, with motion on and off.
void picture(MobileSettingsPage& page, const QString& name)
{
    // The tests go on clicking the same page after its picture is taken, so its size is kept here
    // and put back at the end, once the large minimum size is lifted.
    const QSize size = page.size();
    page.setMinimumSize(488, 1300);
    // The motion word goes into the file name beside the scheme. Without it the animated and the
    // reduced run of one test would write their pictures under the same names.
    const QLatin1String motion(Theme::instance().reduceMotion() ? "reduced" : "animated");
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        Theme::setWindowScheme(&page, scheme);
        const QImage drawn = renderStill(&page, 2);
        // The page itself is clear: it lies on the window's panel colour.
        QImage image(drawn.size(), QImage::Format_ARGB32_Premultiplied);
        // The image is made with the drawn picture's size in device pixels, so it needs the same
        // ratio before anything is painted. Left at 1, it would get a picture of ratio 2 painted
        // at half size into its corner.
        image.setDevicePixelRatio(drawn.devicePixelRatio());
        image.fill(Palette::panel.resolve(scheme));
        // The painter is a temporary and ends with this statement, so the painting is finished
        // before the image is saved.
        QPainter(&image).drawImage(0, 0, drawn);
        saveToGallery(
            image, QStringLiteral("phone-page-%1-%2-%3").arg(name, QLatin1String(schemeName(scheme)), motion));
    }
    Theme::setWindowScheme(&page, std::nullopt);
    page.setMinimumSize(0, 0);
    page.resize(size);
}

} // namespace

// Each block builds its own fixture, so no account, bridge or relay state passes from one stage to
// the next. Inside a block the page stays open while the state changes, which also tests that it
// follows.
TEST_P(PhonePage, EachStateOfTheLinkShowsItsCardButtonsAndGroups)
{
    struct Expected {
        QString headline; // plain text; empty for none
        QString title;
        QString pill;
        QString detail;
        QString button; // empty for none
        bool buttonEnabled = true;
        bool footer = true;
        bool footerInfo = true;
        bool groups = false;
    };
    // These texts serve both ways into the unpaired state: signing in while the page is open, and
    // opening the page when already signed in.
    const Expected notPaired {QStringLiteral("Not paired yet"), QStringLiteral("No phone paired"), {},
        QStringLiteral("Get notified on your phone and answer your agents from it."), QStringLiteral("Pair Phone…")};

    {
        SCOPED_TRACE("signed out");
        PhonePageFixture f(false);
        MobileSettingsPage& page = f.open();
        EXPECT_EQ(page.headline()->plainText(), u"Sign in first");
        EXPECT_EQ(page.statusCard()->title()->text(), u"Sign in first");
        EXPECT_EQ(cardPill(page.statusCard()), u"Signed out");
        EXPECT_EQ(page.pairButton(), nullptr);
        EXPECT_EQ(page.unpairButton(), nullptr);
        ASSERT_NE(page.statusFooter(), nullptr);
        EXPECT_NE(page.statusFooter()->info(), nullptr);
        EXPECT_TRUE(page.fromPhoneGroup()->isHidden());
        picture(page, QStringLiteral("signed-out"));
        // The rail's source is built while the account is still signed out, and the spy is set
        // before signIn(), so the change it counts can only come from the account.
        MobileHeadlineSource rail(*f.phone.bridge, *f.account);
        QSignalSpy railChanged(&rail, &PhoneHeadlineSource::changed);
        EXPECT_EQ(rail.headline()->markdown, u"**Sign in** first");

        // The open page and the settings rail follow the account.
        ASSERT_TRUE(f.signIn());
        // How many signals one sign-in causes is left open; at least one must come.
        EXPECT_GE(railChanged.size(), 1);
        EXPECT_EQ(rail.headline()->markdown, u"**Not paired** yet");
        // The button is asked for again after the sign-in, as it was null while signed out.
        // Pointers to the page's parts are best fetched anew after a change of state.
        ASSERT_NE(page.pairButton(), nullptr);
        EXPECT_EQ(page.pairButton()->text(), notPaired.button);
        EXPECT_EQ(page.headline()->plainText(), notPaired.headline);
    }
    {
        SCOPED_TRACE("signed in, not paired, then creating a pair");
        PhonePageFixture f;
        MobileSettingsPage& page = f.open();
        EXPECT_EQ(page.headline()->plainText(), notPaired.headline);
        EXPECT_EQ(page.statusCard()->title()->text(), notPaired.title);
        EXPECT_EQ(cardPill(page.statusCard()), QString());
        EXPECT_EQ(cardDetail(page.statusCard()), notPaired.detail);
        EXPECT_EQ(cardMeta(page.statusCard()), QString());
        ASSERT_NE(page.pairButton(), nullptr);
        EXPECT_TRUE(page.pairButton()->isEnabled());
        EXPECT_EQ(page.statusFooter()->text()->text(),
            u"Everything is end-to-end encrypted between this computer and your phone; the relay only passes sealed "
            u"messages along.");
        EXPECT_NE(page.statusFooter()->info(), nullptr);
        EXPECT_TRUE(page.fromPhoneGroup()->isHidden());
        EXPECT_TRUE(page.notificationsGroup()->isHidden());
        EXPECT_TRUE(page.errorNote()->isHidden());
        picture(page, QStringLiteral("signed-in"));

        // The relay never answers here: the pair stays in the making.
        f.phone.relay.handler = [](const LoopbackRelay::Request&) -> LoopbackRelay::Response {
            return {503, "application/json", R"({"error":"busy"})"};
        };
        QTest::mouseClick(page.pairButton(), Qt::LeftButton);
        // This is checked straight after the click, before waitFor() gives the relay's refusal
        // time to arrive. A wait placed in between could miss the creating stage, as the bridge
        // falls back to unpaired.
        EXPECT_EQ(f.phone.bridge->state().stage, Stage::creating);
        ASSERT_NE(page.pairButton(), nullptr);
        EXPECT_FALSE(page.pairButton()->isEnabled());
        // While the pair is being made the card still reads as unpaired; what changes is that the
        // button stays but is disabled.
        EXPECT_EQ(page.statusCard()->title()->text(), notPaired.title);
        // The refusal shows as the bridge's sentence under everything.
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return f.phone.bridge->state().stage == Stage::unpaired; }));
        EXPECT_FALSE(page.errorNote()->isHidden());
        EXPECT_EQ(page.errorNote()->text(), *f.phone.bridge->lastError());
        EXPECT_TRUE(page.errorNote()->isError());
    }
    {
        SCOPED_TRACE("unavailable");
        PhonePageFixture f;
        // With the host gone, startPairing() ends in the unavailable stage at once, so no wait is
        // needed below. The page is opened before that call and has to follow the bridge there.
        f.phone.host.reset();
        MobileSettingsPage& page = f.open();
        f.phone.bridge->startPairing();
        ASSERT_EQ(f.phone.bridge->state().stage, Stage::unavailable);
        // There is no headline at all in this stage, which is more than an empty text: the
        // optional itself holds nothing.
        EXPECT_FALSE(page.headline()->headline().has_value());
        EXPECT_EQ(page.statusCard()->title()->text(), u"The Pomarel phone app isn't available yet.");
        EXPECT_EQ(page.pairButton(), nullptr);
        EXPECT_EQ(page.statusFooter(), nullptr);
        EXPECT_TRUE(page.fromPhoneGroup()->isHidden());
    }
}

// One page is followed through a whole link: online, dropped by the relay, then filled with
// replies. The order matters, since the later checks count on the offline state and on exactly
// four logged replies.
TEST_P(PhonePage, PairedOnlineAndOfflineWithTheLogAndAnError)
{
    PhonePageFixture f;
    // The pairing is stored before the page opens. The true passed to open() brings the phone
    // online; the tests that leave it out see the phone offline.
    f.phone.storePairing();
    MobileSettingsPage& page = f.open(true);
    ASSERT_TRUE(f.phone.bridge->phoneOnline());
    EXPECT_EQ(page.headline()->plainText(), u"Test Phone connected");
    EXPECT_EQ(page.headline()->headline()->tone, SettingsTone::good);
    EXPECT_EQ(page.statusCard()->title()->text(), u"Test Phone");
    EXPECT_EQ(cardPill(page.statusCard()), u"Online");
    EXPECT_EQ(cardMeta(page.statusCard()), u"Paired 11/14/23");
    // The date is written the locale's short way.
    const std::pair<QLocale, QString> dates[] = {
        {QLocale(QLocale::German, QLocale::Germany), QStringLiteral("Paired 14.11.23")},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), QStringLiteral("Paired 14/11/2023")},
    };
    // The default locale is set before each extra page is built, as the page's date is read right
    // after construction. The same day gives 14.11.23 in German and 14/11/2023 in British form.
    for (const auto& [locale, meta] : dates) {
        QLocale::setDefault(locale);
        const MobileSettingsPage other(*f.phone.bridge, f.phone.ports.settings, *f.account);
        EXPECT_EQ(cardMeta(other.statusCard()), meta);
    }
    // The default locale belongs to the whole process, so it goes back to the US form that the
    // first date check, 11/14/23, relied on.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(page.pairButton(), nullptr);
    ASSERT_NE(page.unpairButton(), nullptr);
    ASSERT_NE(page.statusFooter(), nullptr);
    EXPECT_EQ(page.statusFooter()->info(), nullptr); // the pitch is for the unpaired
    EXPECT_FALSE(page.fromPhoneGroup()->isHidden());
    EXPECT_FALSE(page.notificationsGroup()->isHidden());
    EXPECT_EQ(page.repliesGroup(), nullptr); // nothing came from the phone yet
    picture(page, QStringLiteral("paired-online"));

    // The relay forgets the pair: offline, with the bridge's sentence.
    f.phone.relay.socket()->socket->close(QWebSocketProtocol::CloseCode(4004));
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return !f.phone.bridge->phoneOnline(); }));
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return f.phone.bridge->lastError().has_value(); }));
    // The replies are logged oldest first and shown newest first. So row 0 is "claude · docs", row
    // 1 the one with markup, row 2 the failed "codex · web", and "claude · api" is the fourth,
    // held back until all are shown.
    f.logReply(QStringLiteral("claude · api"), QStringLiteral("Allowed"));
    f.logReply(QStringLiteral("codex · web"), QStringLiteral("Denied"), QStringLiteral("Orca not found"));
    f.logReply(QStringLiteral("<b>x</b>"),
        QStringLiteral("<i>fix the failing test</i> and then run the whole suite again, twice, and tell me what broke "
                       "and why it broke, then write it all down in the notes file and open a pull request for it"));
    f.logReply(QStringLiteral("claude · docs"), QStringLiteral("Allowed"));
    EXPECT_EQ(page.headline()->plainText(), u"Test Phone offline");
    EXPECT_EQ(page.headline()->headline()->tone, SettingsTone::off);
    EXPECT_EQ(cardPill(page.statusCard()), u"Offline");
    // Being offline does not hide the switches; they go only when there is no pairing.
    EXPECT_FALSE(page.fromPhoneGroup()->isHidden());
    EXPECT_FALSE(page.errorNote()->isHidden());
    EXPECT_EQ(page.errorNote()->text(), u"The relay no longer knows this phone. Unpair it and pair again.");

    // Newest first, three shown, the rest behind "Show all".
    ASSERT_NE(page.repliesGroup(), nullptr);
    // The number beside the group's title counts all logged replies, four, and not the three rows
    // on show.
    EXPECT_EQ(page.repliesGroup()->trailing(), u"4");
    ASSERT_EQ(page.replyRows().size(), 3);
    // The cast is unchecked, so it holds only as long as each entry of replyRows() is a
    // ReplyLogRow.
    auto* newest = static_cast<ReplyLogRow*>(page.replyRows()[0]);
    EXPECT_EQ(newest->label()->text(), u"claude · docs");
    // Outside text shows as written, never as markup.
    auto* marked = static_cast<ReplyLogRow*>(page.replyRows()[1]);
    EXPECT_EQ(marked->label()->text(), u"<b>x</b>");
    // With Qt's automatic text format, a reply that contains tags could be taken for rich text and
    // lose them on screen.
    EXPECT_EQ(marked->text()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(marked->text()->text().startsWith(u"<i>fix"));
    EXPECT_TRUE(marked->text()->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Two lines at most, the cut marked; the whole text in the tooltip.
    const QFontMetrics metrics(marked->text()->font());
    EXPECT_LE(marked->text()->maximumHeight(), 2 * metrics.lineSpacing());
    // (once the row is laid out at its width)
    EXPECT_TRUE(LoopbackRelay::waitFor([&] { return marked->text()->text().endsWith(u"…"); }))
        << marked->text()->text().toStdString();
    // The text is measured after the wait, once it has been cut. An ellipsis at the end alone
    // would not prove that the wrapped text fits into two lines at the row's real width.
    EXPECT_LE(metrics.boundingRect(marked->text()->contentsRect(), Qt::TextWordWrap, marked->text()->text()).height(),
        2 * metrics.lineSpacing());
    // The word stands near the end of the reply, so finding it shows that the tooltip holds the
    // text beyond the cut.
    EXPECT_TRUE(marked->text()->toolTip().contains(u"request"));
    auto* failed = static_cast<ReplyLogRow*>(page.replyRows()[2]);
    ASSERT_NE(failed->error(), nullptr);
    EXPECT_EQ(failed->error()->text(), u"Orca not found");
    EXPECT_TRUE(failed->error()->isError());
    ASSERT_NE(page.showAllButton(), nullptr);
    EXPECT_EQ(page.showAllButton()->text(), u"Show all (4)");
    picture(page, QStringLiteral("paired-offline"));

    // The button switches both ways: the first click brings the fourth row and turns its text to
    // "Show fewer", the second goes back to three rows. Rows and button are asked for again after
    // each click.
    QTest::mouseClick(page.showAllButton(), Qt::LeftButton);
    EXPECT_EQ(page.replyRows().size(), 4);
    ASSERT_NE(page.showAllButton(), nullptr);
    EXPECT_EQ(page.showAllButton()->text(), u"Show fewer");
    QTest::mouseClick(page.showAllButton(), Qt::LeftButton);
    EXPECT_EQ(page.replyRows().size(), 3);
}

// This is the lower side of the limit: with one, two and three replies there are as many rows and
// no button. The fourth reply, in the test above, is the first to bring "Show all".
TEST_P(PhonePage, RepliesUpToThreeShowWithoutAButton)
{
    PhonePageFixture f;
    f.phone.storePairing();
    MobileSettingsPage& page = f.open();
    for (int n = 1; n <= 3; ++n) {
        f.logReply(QStringLiteral("claude · api"), QStringLiteral("Allowed"));
        ASSERT_NE(page.repliesGroup(), nullptr);
        EXPECT_EQ(page.replyRows().size(), n);
        EXPECT_EQ(page.showAllButton(), nullptr);
    }
}

// The test follows each switch along its whole way: the click, the stored setting, the page's
// signal and the bridge applying it. Signals are counted throughout, so one too many fails as
// surely as one missing.
TEST_P(PhonePage, SwitchesAreStoredGreyedAndToldToTheBridge)
{
    PhonePageFixture f;
    f.phone.storePairing();
    MobileSettingsPage& page = f.open();
    AppSettings& settings = f.phone.ports.settings;
    QSignalSpy told(&page, &MobileSettingsPage::phoneSwitchesChanged);
    // This second spy is compared with the first only after all counted changes, to show that the
    // bridge applied as many as the page told.
    QSignalSpy applied(f.phone.bridge.get(), &MobileBridge::settingsApplied);

    // Everything starts off, but the notification details.
    for (SettingsToggle* row : {page.repliesToggle(), page.chatToggle(), page.promptsToggle(), page.titlesToggle(),
             page.usageToggle(), page.stopsToggle()})
        EXPECT_FALSE(row->toggle()->isOn()) << row->title()->text().toStdString();
    EXPECT_TRUE(page.detailsToggle()->toggle()->isOn());
    EXPECT_FALSE(page.promptsToggle()->isEnabled());
    EXPECT_TRUE(page.keyAnswersRow()->isHidden());

    // The getter is kept as a member pointer, so one loop can check each row against its own
    // stored setting.
    struct Case {
        SettingsToggle* row;
        bool (AppSettings::*read)() const;
    };
    // The conversations row has to come before the prompts row: prompts are disabled until
    // conversations are on, and a disabled switch ignores the click. Replies come last and are
    // still on when the typed-answers row is checked.
    const Case cases[] = {
        {page.chatToggle(), &AppSettings::mobileChatEnabled},
        {page.promptsToggle(), &AppSettings::mobilePromptsEnabled},
        {page.titlesToggle(), &AppSettings::mobileTaskTitlesEnabled},
        {page.usageToggle(), &AppSettings::mobileUsageEnabled},
        {page.stopsToggle(), &AppSettings::mobileStopsEnabled},
        {page.repliesToggle(), &AppSettings::mobileRepliesEnabled},
    };
    // The number of signals expected so far. The six cases bring it to 6, conversations off to 7,
    // the details switch leaves it at 7, and the usage change from outside makes it 8.
    int changes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row->title()->text().toStdString());
        QTest::mouseClick(c.row->toggle(), Qt::LeftButton);
        EXPECT_TRUE((settings.*c.read)());
        EXPECT_TRUE(c.row->toggle()->isOn());
        EXPECT_EQ(told.size(), ++changes);
    }
    // Prompts are greyed without conversations, their value kept.
    EXPECT_TRUE(page.promptsToggle()->isEnabled());
    QTest::mouseClick(page.chatToggle()->toggle(), Qt::LeftButton);
    // Greying touches only whether the row can be used. The stored setting and the switch both
    // stay on, as the next two checks show.
    EXPECT_FALSE(page.promptsToggle()->isEnabled());
    EXPECT_TRUE(settings.mobilePromptsEnabled());
    EXPECT_TRUE(page.promptsToggle()->toggle()->isOn());
    EXPECT_EQ(told.size(), ++changes);
    // The details are read by the bridge per notification: nothing to tell.
    QTest::mouseClick(page.detailsToggle()->toggle(), Qt::LeftButton);
    EXPECT_FALSE(settings.mobileNotificationDetails());
    EXPECT_EQ(told.size(), changes);
    // A change made elsewhere shows and is told as well.
    settings.setMobileUsageEnabled(false);
    EXPECT_FALSE(page.usageToggle()->toggle()->isOn());
    EXPECT_EQ(told.size(), ++changes);

    // The bridge applied each change it was told of.
    EXPECT_EQ(applied.size(), told.size());

    // Replies on: the typed-answers row follows directly. The terminals it
    // names need nothing granted on any desktop, X11, Wayland or none: it
    // reads "Allowed" from the moment it shows, whatever $DISPLAY says.
    EXPECT_FALSE(page.keyAnswersRow()->isHidden());
    EXPECT_EQ(page.keyAnswersState()->text(), u"Allowed");
    picture(page, QStringLiteral("switches-on"));
    // Off and on again shows that the row follows the replies switch each time. These clicks come
    // after the signal counts were compared, so they are not part of them.
    QTest::mouseClick(page.repliesToggle()->toggle(), Qt::LeftButton);
    EXPECT_TRUE(page.keyAnswersRow()->isHidden());
    QTest::mouseClick(page.repliesToggle()->toggle(), Qt::LeftButton);
    EXPECT_FALSE(page.keyAnswersRow()->isHidden());
    EXPECT_EQ(page.keyAnswersState()->text(), u"Allowed");
    EXPECT_EQ(page.keyAnswersRow()->reading(), SettingsRowReading::value);
    // It names the terminals that take typed answers here.
    EXPECT_EQ(page.keyAnswersRow()->title()->text(), u"Answers in Orca, tmux, GNU screen, Zellij, WezTerm and kitty");
    ASSERT_NE(page.keyAnswersRow()->info(), nullptr);
}

// The question is first answered with Cancel and then with Unpair on the same page. Cancel has to
// come first, as it leaves the pairing in place for the second round.
TEST_P(PhonePage, UnpairAsksFirstAndNamesThePhoneAsWritten)
{
    PhonePageFixture f;
    f.phone.storePairing();
    // The name is changed in the record and saved before the page opens, because the card and the
    // headline are checked straight after opening.
    f.phone.record->phoneName = QStringLiteral("<b>x</b>");
    f.phone.store->saveRecord(*f.phone.record);
    f.phone.relay.respond("DELETE", "/v1/pairs/pair_7", {204, "", ""});
    MobileSettingsPage& page = f.open();
    EXPECT_EQ(page.statusCard()->title()->text(), u"<b>x</b>");
    EXPECT_EQ(page.headline()->plainText(), u"<b>x</b> offline");
    picture(page, QStringLiteral("markup-name"));

    for (bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "unpair" : "cancel");
        ASSERT_NE(page.unpairButton(), nullptr);
        QTest::mouseClick(page.unpairButton(), Qt::LeftButton);
        // The pointer is kept to compare with after the second click: the same box must still be
        // there, not a new one. It must not be used once the question has been answered.
        QMessageBox* question = page.unpairQuestion();
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->textFormat(), Qt::PlainText);
        EXPECT_EQ(question->text(), u"Unpair “<b>x</b>”?");
        EXPECT_EQ(question->informativeText(),
            u"The phone stops getting notifications from this computer until you pair it again.");
        // A second click while it is up asks nothing more.
        QTest::mouseClick(page.unpairButton(), Qt::LeftButton);
        EXPECT_EQ(page.unpairQuestion(), question);
        QPushButton* answer = nullptr;
        // The button is found by its label, so the order in which the box lists its buttons does
        // not matter. A changed label leaves the pointer null and stops the test before the click.
        for (QAbstractButton* button : question->buttons()) {
            if (button->text() == (confirm ? u"Unpair" : u"Cancel"))
                answer = static_cast<QPushButton*>(button);
        }
        ASSERT_NE(answer, nullptr);
        answer->click();
        // The box goes away some time after the answer, so the test waits for it. Otherwise the
        // second round could meet the first round's question.
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return !page.unpairQuestion(); }));
        EXPECT_EQ(f.phone.bridge->state().stage, confirm ? Stage::unpaired : Stage::paired);
    }
    // The saved record and the relay's copy of the pair are removed separately, so each gets its
    // own wait, here for the store and below for the DELETE request.
    EXPECT_TRUE(LoopbackRelay::waitFor([&] { return !f.phone.store->loadRecord(); }));
    EXPECT_TRUE(page.fromPhoneGroup()->isHidden());
    ASSERT_NE(page.pairButton(), nullptr);
    EXPECT_TRUE(LoopbackRelay::waitFor([&] {
        // The list of requests is read anew on each try, as the DELETE may reach the relay only
        // while the test is waiting.
        for (const LoopbackRelay::Request& request : f.phone.relay.requests()) {
            if (request.method == "DELETE")
                return true;
        }
        return false;
    }));
}

// A pairing whose saved state is lost says so and offers pairing again in
// one click: the old pair goes and a new code is shown.
TEST_P(PhonePage, ALostPairingOffersToPairAgain)
{
    PhonePageFixture f;
    // The pairing is stored with nothing in place of its saved state, which is what makes the page
    // offer "Pair Again…".
    f.phone.storePairing(std::nullopt);
    // One click needs both answers, so both are set beforehand: the DELETE for the old pair and
    // the POST that makes the new one. Their ids differ, pair_7 and pair_9.
    f.phone.relay.respond("DELETE", "/v1/pairs/pair_7", {204, "", ""});
    f.phone.relay.respond("POST", "/v1/pairs",
        {201, "application/json", R"({"pairId":"pair_9","macToken":"mac-tok","claimToken":"claim-tok"})"});
    MobileSettingsPage& page = f.open();
    ASSERT_NE(page.pairButton(), nullptr);
    EXPECT_EQ(page.pairButton()->text(), u"Pair Again…");
    // Both buttons are there in this state, while a working pairing shows only the one for
    // unpairing.
    EXPECT_NE(page.unpairButton(), nullptr);
    EXPECT_EQ(page.errorNote()->text(),
        u"This computer lost the phone connection's saved state, so the phone can't be used safely until it is "
        u"paired again. Choose Pair Again to pair it anew.");
    picture(page, QStringLiteral("lost-pairing"));

    QTest::mouseClick(page.pairButton(), Qt::LeftButton);
    EXPECT_TRUE(LoopbackRelay::waitFor([&] { return f.phone.bridge->state().stage == Stage::showingCode; }));
    // An empty store while the new code waits for a phone means that the old record went and no
    // new one has taken its place yet.
    EXPECT_TRUE(LoopbackRelay::waitFor([&] { return !f.phone.store->loadRecord(); }));
    EXPECT_TRUE(page.errorNote()->isHidden());
}

// The names returned here become the end of each test's name, and picture() uses the same two
// words in its file names, so a picture can be matched to the run that made it.
INSTANTIATE_TEST_SUITE_P(Motion, PhonePage, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "reduced" : "animated"; });
