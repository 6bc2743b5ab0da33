/*
 * Tests the general settings page: recording a global shortcut, the language, hot-key and login
 * notes, the memory warning text and the autostart entry. The fixture builds AppSettings on a
 * temporary store, and the page under test reads and writes that same object. Shortcut tests send
 * their keys to an unrelated text field, because a recorder at work must take keys meant for other
 * widgets too. Whether the field receives a letter therefore shows if the keyboard is still held.
 * Tests that use the fixture run for both values of the motion parameter.
 */
#include "Services/Settings/AppSettings.h"
#include "Services/Settings/LoginItem.h"
#include "Services/Settings/UserDefaults.h"
#include "Support/TempHome.h"
#include "Support/UiKitRender.h"
#include "UI/kit/QuietButton.h"
#include "UI/kit/SegmentButton.h"
#include "Support/ViewTestEnvironment.h"
#include "UI/settings/GeneralSettingsPage.h"
#include "UI/settings/HotKeyRecorder.h"
#include "UI/settings/SettingsNote.h"
#include "UI/settings/SettingsRow.h"
#include "UI/settings/SettingsRowNote.h"
#include "UI/settings/SettingsSegmented.h"
#include "UI/settings/SettingsStepper.h"
#include "UI/settings/SettingsToggle.h"
#include "UI/settings/SignalSwitch.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QShortcut>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <limits>

using namespace pomarel;
using namespace pomarel::test;

namespace {

class GeneralPage : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        fixViewEnvironment(GetParam());
        defaults = UserDefaults::open(home.file("Pomarel.conf"));
        settings = std::make_unique<AppSettings>(defaults.get());
    }
    // Members are destroyed in reverse order, so AppSettings goes before the QSettings it uses,
    // and both before the folder holding the file.
    TempHome home;
    std::unique_ptr<QSettings> defaults;
    std::unique_ptr<AppSettings> settings;
};

// The combination the recorder test expects after Ctrl+Alt+P; 0x23 is the same stored code for P
// as in the mapping test below.
HotKeyCombo ctrlAltP()
{
    return {0x23, HotKeyCombo::control | HotKeyCombo::option, "P"};
}

} // namespace

// Needs no page or settings, as the mapping is a static function. The stored modifiers are bits:
// 0x1000 Control, 0x800 Alt, 0x200 Shift and 0x100 Meta, so Alt+Meta gives 0x900 and Control+Shift
// gives 0x1200.
TEST(HotKeyRecorderKeys, MapsKeyPressesToStoredCombinations)
{
    EXPECT_EQ(HotKeyRecorder::comboFor(Qt::Key_P, Qt::AltModifier | Qt::MetaModifier),
        (HotKeyCombo {0x23, 0x900, "P"}));
    EXPECT_EQ(HotKeyRecorder::comboFor(Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier),
        (HotKeyCombo {0x26, 0x1200, "J"}));
    EXPECT_EQ(HotKeyRecorder::comboFor(Qt::Key_2, Qt::ControlModifier), (HotKeyCombo {0x13, 0x1000, "2"}));
    EXPECT_EQ(HotKeyRecorder::comboFor(Qt::Key_F5, Qt::AltModifier), (HotKeyCombo {0x60, 0x800, "F5"}));
    // These keys give no combination even with a modifier held.
    for (int key : {int(Qt::Key_Return), int(Qt::Key_Tab), int(Qt::Key_Delete), int(Qt::Key_Backspace)})
        EXPECT_FALSE(HotKeyRecorder::comboFor(key, Qt::MetaModifier)) << key;
}

// One window holds the page, a text field and a Ctrl+2 shortcut, so the test can tell who gets
// each key: the recorder, the field or the shortcut.
TEST_P(GeneralPage, RecorderStoresSwallowsAndCancels)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    GeneralSettingsPage* page = new GeneralSettingsPage(*settings, {});
    auto* field = new QLineEdit;
    layout->addWidget(page);
    layout->addWidget(field);
    int switched = 0;
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_2), &window);
    // Fires whichever child of the window has the focus, so it competes with the recorder for
    // Ctrl+2.
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++switched; });
    window.show();
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    HotKeyRecorder* recorder = page->recorder();
    const QString before = recorder->text();

    // Control shortcuts work before recording.
    QTest::keyClick(field, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(switched, 1);

    QTest::mouseClick(recorder, Qt::LeftButton);
    ASSERT_TRUE(recorder->isRecording());
    EXPECT_EQ(recorder->text(), "Press a shortcut…");
    QTest::keyClick(field, Qt::Key_X); // a plain letter: swallowed
    QTest::keyClick(field, Qt::Key_X, Qt::ShiftModifier);
    // Return is refused although it has a modifier, because it maps to no combination, so
    // recording goes on.
    QTest::keyClick(field, Qt::Key_Return, Qt::MetaModifier);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(recorder->isRecording());
    QTest::keyClick(field, Qt::Key_2, Qt::ControlModifier); // no page switch while recording
    // Still 1 from the press before recording: the recorder took the keys and the shortcut did not
    // fire.
    EXPECT_EQ(switched, 1);
    // Recording stored Ctrl+2 (a new combination), so start again for the rest.
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(settings->hotKey(), (HotKeyCombo {0x13, 0x1000, "2"}));

    QTest::mouseClick(recorder, Qt::LeftButton);
    QTest::keyClick(field, Qt::Key_P, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(settings->hotKey(), ctrlAltP());
    EXPECT_EQ(recorder->text(), "Ctrl+Alt+P");
    // Guards against a label that already read Ctrl+Alt+P before the test, which would prove
    // nothing.
    EXPECT_NE(recorder->text(), before);

    // Escape keeps the shortcut, with or without modifiers.
    QTest::mouseClick(recorder, Qt::LeftButton);
    // Escape is checked with Meta held, as a recorder that looked at modifiers first could treat
    // it as a new combination.
    QTest::keyClick(field, Qt::Key_Escape, Qt::MetaModifier);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(settings->hotKey(), ctrlAltP());
    EXPECT_EQ(recorder->text(), "Ctrl+Alt+P");

    // The jump shortcut is refused with a note, and recording goes on.
    QTest::mouseClick(recorder, Qt::LeftButton);
    QTest::keyClick(field, Qt::Key_J, Qt::AltModifier | Qt::MetaModifier);
    // A refused combination leaves the recorder waiting, so the user can try another at once, and
    // the stored shortcut is untouched.
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_FALSE(page->takenNote()->isHidden());
    EXPECT_EQ(settings->hotKey(), ctrlAltP());

    // Closing the window while recording leaves the keyboard working.
    window.close();
    EXPECT_FALSE(recorder->isRecording());
    window.show();
    window.activateWindow();
    // The window must be active again before the keys are sent, since a window shortcut does not
    // fire in an inactive one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A);
    EXPECT_EQ(field->text(), "a");
    QTest::keyClick(field, Qt::Key_2, Qt::ControlModifier);
    // The second activation shows that Ctrl+2 is back with the shortcut after the close.
    EXPECT_EQ(switched, 2);
}

// Covers a recorder that goes away without a combination or Escape: its destructor has to give the
// keyboard back, or the field would stay deaf.
TEST_P(GeneralPage, DestroyingARecordingRecorderReleasesTheKeyboard)
{
    QLineEdit field;
    field.show();
    {
        // Lives in the inner scope so that it is destroyed while still recording, before the
        // second key press.
        HotKeyRecorder recorder("Shortcut", AppSettings::defaultHotKey());
        recorder.start();
        QTest::keyClick(&field, Qt::Key_A);
        EXPECT_TRUE(field.text().isEmpty());
    }
    QTest::keyClick(&field, Qt::Key_A);
    EXPECT_EQ(field.text(), "a");
}

TEST_P(GeneralPage, LanguageNoteShortcutNotesAndRamText)
{
    GeneralSettingsPage page(*settings, {});
    page.show();
    EXPECT_TRUE(page.restartNote()->isHidden());
    QTest::mouseClick(page.languagePicker()->segments()[1], Qt::LeftButton);
    EXPECT_EQ(settings->language(), AppLanguage::vietnamese);
    EXPECT_FALSE(page.restartNote()->isHidden());
    // Going back to the first language hides the note again, so it does not merely report that
    // something was clicked.
    QTest::mouseClick(page.languagePicker()->segments()[0], Qt::LeftButton);
    EXPECT_TRUE(page.restartNote()->isHidden());

    // Wanted but not registered is the state that brings up the note; it is set on the settings
    // directly, and the open page must follow.
    settings->setHotKeyRegistered(false);
    settings->setHotKeyEnabled(true);
    EXPECT_FALSE(page.hotKeyNote()->isHidden());
    // No X11 here: the note says global keys are not available.
    EXPECT_TRUE(page.hotKeyNote()->note()->text().contains("not available"));
    QTest::mouseClick(page.hotKeyToggle()->toggle(), Qt::LeftButton);
    EXPECT_FALSE(settings->hotKeyEnabled());
    // Switching the shortcut off hides the recorder row and the note with it, though registration
    // is still marked as failed.
    EXPECT_TRUE(page.hotKeyRow()->isHidden());
    EXPECT_TRUE(page.hotKeyNote()->isHidden());

    // Stored values may be anything a double can hold. Fractions are dropped (12.5 shows 12 GB),
    // negatives and NaN count as off, and huge values or infinity stop at 64 GB. Converting such
    // values to an integer unchecked would be undefined behavior.
    const struct {
        double stored;
        QString text;
    } cases[] = {{0, "off"}, {8, "8 GB"}, {12.5, "12 GB"}, {-3, "off"},
        {std::numeric_limits<double>::infinity(), "64 GB"}, {1e300, "64 GB"},
        {std::numeric_limits<double>::quiet_NaN(), "off"}};
    for (const auto& c : cases) {
        settings->setRamWarnGB(c.stored);
        EXPECT_EQ(page.ramStepper()->text(), c.text) << c.stored;
    }
    settings->setRamWarnGB(64);
    // 64 is the top of the range, so there is nothing left to step up to.
    EXPECT_FALSE(page.ramStepper()->plusButton()->isEnabled());
}

TEST_P(GeneralPage, LoginSwitchWritesAValidAutostartEntry)
{
    GeneralSettingsPage page(*settings, {});
    page.show();
    EXPECT_FALSE(page.loginToggle()->toggle()->isOn());
    QTest::mouseClick(page.loginToggle()->toggle(), Qt::LeftButton);
    const QString file = LoginItem::desktopFilePath();
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_TRUE(page.loginToggle()->toggle()->isOn());
    EXPECT_TRUE(page.loginErrorNote()->isHidden());
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    // The validator is an optional tool, so its check is skipped on machines without it.
    if (!validator.isEmpty()) {
        QProcess check;
        check.start(validator, {file});
        // An assertion, because the exit code means something only once the process has finished.
        ASSERT_TRUE(check.waitForFinished(10000));
        EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
    }
    QTest::mouseClick(page.loginToggle()->toggle(), Qt::LeftButton);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(page.loginToggle()->toggle()->isOn());

    // A folder that cannot be written shows the reason under the switch.
    QDir().rmdir(QFileInfo(file).absolutePath());
    // A plain file now takes the folder's path, so the folder cannot be created. Unlike removing
    // write permission, this also works when the tests run as root. The rmdir before it succeeds
    // only on an empty folder; otherwise opening the file fails and the test stops here.
    QFile blocker(QFileInfo(file).absolutePath());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QTest::mouseClick(page.loginToggle()->toggle(), Qt::LeftButton);
    // The switch shows the real state, not the click: with no entry written it goes back to off.
    EXPECT_FALSE(page.loginToggle()->toggle()->isOn());
    EXPECT_FALSE(page.loginErrorNote()->isHidden());
    EXPECT_FALSE(page.loginErrorNote()->note()->text().isEmpty());
}

TEST_P(GeneralPage, PicturesLightAndDark)
{
    settings->setLanguage(AppLanguage::vietnamese);
    settings->setHotKeyRegistered(false);
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        QWidget* sheet = makeSheet(scheme);
        auto* layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* shown = new GeneralSettingsPage(*settings, {});
        shown->setMinimumSize(488, 640);
        layout->addWidget(shown);
        const QImage image = renderWidget(sheet, 2);
        EXPECT_FALSE(image.isNull());
        saveToGallery(image, QStringLiteral("settings-general-page-") + schemeName(scheme));
        // Frees the page along with the sheet that owns it, before the next scheme builds its own.
        delete sheet;
    }
}

// The parameter goes to fixViewEnvironment() in SetUp; the lambda turns it into a readable test
// name suffix.
INSTANTIATE_TEST_SUITE_P(Motion, GeneralPage, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? "ReducedMotion" : "Motion"; });
