// The pairing sheet driven through a real pairing: the page asks the bridge,
// the loopback relay makes the pair, the test phone scans the code from the
// sheet's picture and says hello, and the sheet confirms or cancels. The QR
// code is read back with zbarimg.
#include "Support/PhonePageFixture.h"
#include "Support/TestPhone.h"
#include "Support/UiKitRender.h"
#include "Support/ViewTestEnvironment.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/kit/PanelButton.h"
#include "UI/phone/MobileSettingsPage.h"
#include "UI/phone/PairingSheet.h"
#include "UI/phone/QrCodeView.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;
using Stage = PhoneLinkState::Stage;

namespace {

const QByteArray created = R"({"pairId":"pair_9","macToken":"mac-tok","claimToken":"claim-tok"})";

class Sheet : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        fixViewEnvironment(GetParam());
        QGuiApplication::clipboard()->clear();
    }

    // Opens the page and pairs up to the code on screen.
    MobileSettingsPage& showCode(PhonePageFixture& f)
    {
        f.phone.relay.respond("POST", "/v1/pairs", {201, "application/json", created});
        f.phone.relay.respond("DELETE", "/v1/pairs/pair_9", {204, "", ""});
        MobileSettingsPage& page = f.open();
        QTest::mouseClick(page.pairButton(), Qt::LeftButton);
        const bool shown = LoopbackRelay::waitFor([&] {
            return page.sheet() && page.sheet()->isVisible() && f.phone.bridge->state().stage == Stage::showingCode
                && f.phone.relay.socket() && f.phone.relay.socket()->socket->isValid();
        });
        EXPECT_TRUE(shown);
        return page;
    }

    // The phone answers the code the sheet shows.
    static void scan(PhonePageFixture& f, TestPhone& phone, const QString& name)
    {
        f.phone.relay.socket()->socket->sendBinaryMessage(phone.scan(f.phone.bridge->state().pairingText, name));
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return f.phone.bridge->state().stage == Stage::confirming; }));
    }

    static bool deleted(const PhonePageFixture& f)
    {
        for (const LoopbackRelay::Request& request : f.phone.relay.requests()) {
            if (request.method == "DELETE" && request.target == "/v1/pairs/pair_9")
                return true;
        }
        return false;
    }
};

// What zbarimg reads in a picture file; nothing when it finds no code.
std::optional<QString> decode(const QString& path)
{
    QProcess zbar;
    zbar.start(QStringLiteral("/usr/bin/zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    if (!zbar.waitForFinished(20000) || zbar.exitCode() != 0)
        return std::nullopt;
    QString text = QString::fromUtf8(zbar.readAllStandardOutput());
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text;
}

std::optional<QString> decode(const QImage& image)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("code.png"));
    if (!image.save(path))
        return std::nullopt;
    return decode(path);
}

// Renders the sheet light and dark into the gallery, with motion on and off;
// the paths of the pictures.
QStringList picture(PairingSheet* sheet, const QString& name)
{
    const QLatin1String motion(Theme::instance().reduceMotion() ? "reduced" : "animated");
    QStringList saved;
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        Theme::setWindowScheme(sheet, scheme);
        // The waiting spinner never stands still with motion on.
        saved.append(saveToGallery(renderStill(sheet, 2, 1000),
            QStringLiteral("pairing-sheet-%1-%2-%3").arg(name, QLatin1String(schemeName(scheme)), motion)));
    }
    Theme::setWindowScheme(sheet, std::nullopt);
    return saved;
}

} // namespace

TEST(PairingSheetCode, EightPixelsAModuleWithTheQuietZoneAndNoScaling)
{
    ASSERT_TRUE(QFile::exists(QStringLiteral("/usr/bin/zbarimg"))) << "zbar-tools is a test package";
    const QString texts[] = {
        QStringLiteral("x"),
        QStringLiteral("pomarel-pair:v1?r=127.0.0.1:41234&p=pair_9&c=claim-tok&k=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
                       "&s=BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB"),
        QString(600, u'q'),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(20).toStdString());
        const QImage image = PairingSheet::qrImage(text);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.devicePixelRatio(), 1.0);
        EXPECT_EQ(image.width(), image.height());
        ASSERT_EQ(image.width() % 8, 0);
        const int modules = image.width() / 8 - 2 * 4;
        EXPECT_EQ((modules - 21) % 4, 0) << modules; // a QR code's sides are 21 + 4 × version modules
        // The quiet zone is white and the finder's corner black.
        EXPECT_EQ(qGray(image.pixel(31, 31)), 255);
        EXPECT_EQ(qGray(image.pixel(32, 32)), 0);
        EXPECT_EQ(qGray(image.pixel(39, 39)), 0);
        EXPECT_EQ(decode(image), text);
    }
    EXPECT_TRUE(PairingSheet::qrImage(QString()).isNull());
    EXPECT_TRUE(PairingSheet::qrImage(QString(8000, u'q')).isNull()); // beyond what a code holds
}

TEST_P(Sheet, PairsThePhoneThatScannedTheCodeOnScreen)
{
    PhonePageFixture f;
    MobileSettingsPage& page = showCode(f);
    PairingSheet* sheet = page.sheet();
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->width(), PairingSheet::contentWidth);
    ASSERT_NE(sheet->heading(), nullptr);
    EXPECT_EQ(sheet->heading()->text(), u"Scan with the Pomarel app on your phone");
    ASSERT_NE(sheet->qrView(), nullptr);
    EXPECT_EQ(sheet->qrView()->size(), QSize(220, 220));
    EXPECT_EQ(sheet->qrView()->accessibleName(), u"Pairing QR code");
    EXPECT_EQ(sheet->qrView()->image(), PairingSheet::qrImage(f.phone.bridge->state().pairingText));
    // Return does nothing while the code shows.
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_EQ(f.phone.bridge->state().stage, Stage::showingCode);

    // The code in the sheet's own pictures is exactly the pairing text.
    const QString code = f.phone.bridge->state().pairingText;
    for (const QString& path : picture(sheet, QStringLiteral("code")))
        EXPECT_EQ(decode(path), code) << path.toStdString();

    // Copy Code replaces what the clipboard held with the text alone, marked
    // as a secret.
    auto* before = new QMimeData;
    before->setText(QStringLiteral("npm run dev"));
    before->setHtml(QStringLiteral("<b>npm run dev</b>"));
    QGuiApplication::clipboard()->setMimeData(before);
    QTest::mouseClick(sheet->copyButton(), Qt::LeftButton);
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->text(), code);
    EXPECT_FALSE(copied->hasHtml());
    QStringList formats = copied->formats();
    formats.sort();
    EXPECT_EQ(formats, QStringList({QStringLiteral("text/plain"), QStringLiteral("x-kde-passwordManagerHint")}));
    EXPECT_EQ(copied->data(QStringLiteral("x-kde-passwordManagerHint")), "secret");

    TestPhone phone;
    scan(f, phone, QStringLiteral("Test Phone"));
    ASSERT_EQ(page.sheet(), sheet);
    EXPECT_EQ(sheet->heading()->text(), u"Pair “Test Phone”?");
    EXPECT_EQ(sheet->qrView(), nullptr);
    // The code has done its work: it leaves the clipboard.
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
    picture(sheet, QStringLiteral("confirm"));

    // Return pairs wherever the focus is, even on "Don't Pair" (Space would
    // press that one).
    sheet->cancelButton()->setFocus();
    QTest::keyClick(sheet->cancelButton(), Qt::Key_Return);
    EXPECT_TRUE(LoopbackRelay::waitFor(
        [&] { return f.phone.bridge->state() == PhoneLinkState::paired(QStringLiteral("Test Phone")); }));
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return !page.sheet(); }));
    EXPECT_FALSE(deleted(f));
    EXPECT_NE(page.unpairButton(), nullptr);
}

TEST_P(Sheet, EscapeOrClosingCancelsAtEitherStep)
{
    enum class Way { escape, close, button };
    struct Case {
        const char* what;
        bool confirming;
        Way way;
    };
    for (const Case& c : {Case {"escape on the code", false, Way::escape}, Case {"closed on the code", false, Way::close},
             Case {"cancel button", false, Way::button}, Case {"escape on the question", true, Way::escape},
             Case {"don't pair", true, Way::button}}) {
        SCOPED_TRACE(c.what);
        PhonePageFixture f;
        MobileSettingsPage& page = showCode(f);
        PairingSheet* sheet = page.sheet();
        ASSERT_NE(sheet, nullptr);
        TestPhone phone;
        if (c.confirming)
            scan(f, phone, QStringLiteral("Test Phone"));
        switch (c.way) {
        case Way::escape:
            QTest::keyClick(sheet, Qt::Key_Escape);
            break;
        case Way::close:
            sheet->close();
            break;
        case Way::button:
            EXPECT_EQ(sheet->cancelButton()->text(), c.confirming ? u"Don't Pair" : u"Cancel");
            QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
            break;
        }
        EXPECT_EQ(f.phone.bridge->state().stage, Stage::unpaired);
        EXPECT_TRUE(LoopbackRelay::waitFor([&] { return !page.sheet(); }));
        EXPECT_TRUE(LoopbackRelay::waitFor([&] { return deleted(f); }));
        EXPECT_TRUE(LoopbackRelay::waitFor([&] { return !f.phone.store->loadRecord(); }));
    }
}

TEST_P(Sheet, WhatTheUserCopiedSinceStaysOnTheClipboard)
{
    PhonePageFixture f;
    MobileSettingsPage& page = showCode(f);
    QTest::mouseClick(page.sheet()->copyButton(), Qt::LeftButton);
    QGuiApplication::clipboard()->setText(QStringLiteral("npm run dev"));
    QTest::keyClick(page.sheet(), Qt::Key_Escape);
    ASSERT_EQ(f.phone.bridge->state().stage, Stage::unpaired);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"npm run dev");
}

TEST_P(Sheet, APhoneNamedWithMarkupIsShownAsWritten)
{
    PhonePageFixture f;
    MobileSettingsPage& page = showCode(f);
    TestPhone phone;
    f.phone.relay.socket()->socket->sendBinaryMessage(
        phone.scan(f.phone.bridge->state().pairingText, QStringLiteral("<b>x</b>")));
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return f.phone.bridge->state().stage == Stage::confirming; }));
    EXPECT_EQ(page.sheet()->heading()->text(), u"Pair “<b>x</b>”?");
    picture(page.sheet(), QStringLiteral("confirm-markup"));
}

TEST_P(Sheet, ClosingThePageTakesTheCodeOffTheClipboardAndOpeningItShowsTheCodeAgain)
{
    PhonePageFixture f;
    MobileSettingsPage& page = showCode(f);
    QTest::mouseClick(page.sheet()->copyButton(), Qt::LeftButton);
    ASSERT_FALSE(QGuiApplication::clipboard()->text().isEmpty());
    f.page.reset();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());

    // The pairing went on without a page: the next one shows its code once
    // it is on screen.
    ASSERT_EQ(f.phone.bridge->state().stage, Stage::showingCode);
    auto again = std::make_unique<MobileSettingsPage>(*f.phone.bridge, f.phone.ports.settings, *f.account);
    EXPECT_EQ(again->sheet(), nullptr);
    again->show();
    ASSERT_NE(again->sheet(), nullptr);
    EXPECT_TRUE(again->sheet()->isVisible());
    EXPECT_EQ(again->sheet()->qrView()->image(), PairingSheet::qrImage(f.phone.bridge->state().pairingText));
}

INSTANTIATE_TEST_SUITE_P(Motion, Sheet, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "reduced" : "animated"; });
