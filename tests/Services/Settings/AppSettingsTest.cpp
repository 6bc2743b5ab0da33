/*
 * Checks the typed settings store against small INI files: what the getters return for absent, odd
 * and valid text, what the setters write and signal, and what a second store reads back. A test
 * writes a [General] section, opens it with UserDefaults::open and builds AppSettings on the raw
 * pointer, so the QSettings is declared first and outlives the store. Results are checked through
 * the getters, the QSettings keys or file bytes, and Qt signals or log lines. Hot keys, budgets
 * and the alert log are JSON text inside one INI value, which is why their inputs are escaped
 * twice.
 */
#include "Services/Settings/AppSettings.h"

#include "Services/Settings/UserDefaults.h"
#include "Support/TempHome.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QSignalSpy>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace pomarel {
namespace {

// Counts every change signal the store emits.
class SignalCounter {
public:
    // Finds the signals through the meta-object, so a signal added to the store is counted without
    // a change here. Starting at methodOffset() skips inherited methods such as QObject's
    // destroyed().
    explicit SignalCounter(AppSettings* settings)
    {
        const QMetaObject* meta = settings->metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal)
                m_spies.push_back(std::make_unique<QSignalSpy>(settings, method));
        }
    }
    // Adds up the spies' counts since construction. A setter that emitted some other property's
    // signal as well would raise the sum, which a spy on one signal would miss.
    int total() const
    {
        int sum = 0;
        for (const auto& spy : m_spies)
            sum += int(spy->count());
        return sum;
    }

private:
    // QSignalSpy is a QObject and can be neither copied nor moved, so the vector holds pointers to
    // the spies.
    std::vector<std::unique_ptr<QSignalSpy>> m_spies;
};

// GoogleTest builds a new fixture for each test, so the home and the file counter start afresh
// every time.
class AppSettingsTest : public ::testing::Test {
protected:
    // Settings over a file holding `ini` as the [General] section, the form
    // the values have when read back from disk.
    std::unique_ptr<QSettings> defaultsWith(const QByteArray& ini)
    {
        // The increment happens here and the next line reuses the number, so both name the same
        // file: conf/1.conf on the first call, conf/2.conf on the second. A new file per call
        // keeps keys from one table case out of the next.
        const QString path = home.file(QStringLiteral("conf/%1.conf").arg(++m_files));
        home.write(QStringLiteral("conf/%1.conf").arg(m_files), "[General]\n" + ini);
        return UserDefaults::open(path);
    }

    // Locals of a test body are destroyed before the fixture's members, so a QSettings opened
    // there is closed while this is still alive.
    test::TempHome home;

private:
    int m_files = 0;
};

TEST_F(AppSettingsTest, EmptyDomainGivesTheDefaults)
{
    // The file holds just the section header, so the values below come from the store's own
    // defaults.
    auto defaults = defaultsWith("");
    AppSettings s(defaults.get());
    EXPECT_EQ(s.language(), AppLanguage::english);
    EXPECT_EQ(s.launchLanguage(), AppLanguage::english);
    EXPECT_EQ(s.badgeMode(), BadgeMode::devCount);
    EXPECT_EQ(s.appearance(), AppAppearance::system);
    EXPECT_EQ(s.ramWarnGB(), 8.0);
    EXPECT_EQ(s.editorBundleID(), std::nullopt);
    EXPECT_EQ(s.idleHours(), 2.0);
    EXPECT_TRUE(s.notifyEnabled());
    EXPECT_EQ(s.notifyMinWorkSec(), 20.0);
    EXPECT_EQ(s.cpuIdleDebounceSec(), 30.0);
    EXPECT_FALSE(s.panelDetached());
    EXPECT_TRUE(s.keepAwake());
    EXPECT_TRUE(s.hotKeyEnabled());
    // 0x900 is 0x800 | 0x100, written as 2304 in the stored JSON; display() shows it as Alt+Super.
    EXPECT_EQ(s.hotKey(), (HotKeyCombo {35, 0x900, QStringLiteral("P")}));
    // No hot key is registered in this test: the flag simply starts as true and changes when
    // setHotKeyRegistered reports otherwise.
    EXPECT_TRUE(s.hotKeyRegistered());
    EXPECT_TRUE(s.jumpHotKeyEnabled());
    EXPECT_EQ(s.jumpHotKey(), (HotKeyCombo {38, 0x900, QStringLiteral("J")}));
    EXPECT_TRUE(s.jumpHotKeyRegistered());
    EXPECT_TRUE(s.customAgentCommands().isEmpty());
    EXPECT_TRUE(s.budgets().isEmpty());
    EXPECT_FALSE(s.mobileRepliesEnabled());
    EXPECT_FALSE(s.mobileStopsEnabled());
    EXPECT_FALSE(s.mobileTaskTitlesEnabled());
    EXPECT_FALSE(s.mobileChatEnabled());
    EXPECT_FALSE(s.mobilePromptsEnabled());
    EXPECT_FALSE(s.mobileUsageEnabled());
    EXPECT_TRUE(s.mobileNotificationDetails());
    EXPECT_EQ(s.teamSelectedID(), std::nullopt);
    EXPECT_FALSE(s.teamShareStats());
    EXPECT_TRUE(s.historyEnabled());
    EXPECT_TRUE(s.weeklyReportEnabled());
    EXPECT_EQ(s.lastWeeklyReportWeek(), std::nullopt);
    EXPECT_EQ(s.budgetAlertLog(), BudgetAlertLog());
    // Reading writes nothing.
    EXPECT_TRUE(defaults->allKeys().isEmpty());
}

TEST_F(AppSettingsTest, StoredValuesAreReadByTheirStyle)
{
    // One table row: the name shown when a check fails, the INI lines to load, and the
    // expectations, which get a const store and so cannot assign settings.
    struct Case {
        const char* name;
        QByteArray ini;
        std::function<void(const AppSettings&)> check;
    };
    const HotKeyCombo panel = AppSettings::defaultHotKey();
    const std::vector<Case> cases = {
        {"text where a number belongs reads as the default", "ramWarnGB=lots\n",
            [](const AppSettings& s) { EXPECT_EQ(s.ramWarnGB(), 8.0); }},
        {"an integer reads as a double", "ramWarnGB=12\nidleHours=1.5\n",
            [](const AppSettings& s) {
                // INI text carries no types: 12 is read as a string and has to be converted to
                // 12.0, with or without a decimal point.
                EXPECT_EQ(s.ramWarnGB(), 12.0);
                EXPECT_EQ(s.idleHours(), 1.5);
            }},
        {"a non-Boolean where a true-default Boolean belongs reads as true", "notifyEnabled=maybe\nkeepAwake=3\n",
            [](const AppSettings& s) {
                // Both results equal the default. The log test below shows that "maybe" is
                // refused, not converted.
                EXPECT_TRUE(s.notifyEnabled());
                EXPECT_TRUE(s.keepAwake());
            }},
        {"stored false is kept", "notifyEnabled=false\nhistoryEnabled=false\n",
            [](const AppSettings& s) {
                EXPECT_FALSE(s.notifyEnabled());
                EXPECT_FALSE(s.historyEnabled());
            }},
        {"false-default Booleans read leniently", "panelDetached=YES\nteamShareStats=1\nmobileChatEnabled=no\n",
            [](const AppSettings& s) {
                // YES and 1 give true, which differs from the default, so the text really was
                // parsed. For "no" the result equals the default; the log test below shows it is
                // accepted as a valid false.
                EXPECT_TRUE(s.panelDetached());
                EXPECT_TRUE(s.teamShareStats());
                EXPECT_FALSE(s.mobileChatEnabled());
            }},
        {"an unknown language reads as English", "appLanguage=fr\n",
            [](const AppSettings& s) {
                // The launch language is derived from the same stored text, so it has to fall back
                // in the same way.
                EXPECT_EQ(s.language(), AppLanguage::english);
                EXPECT_EQ(s.launchLanguage(), AppLanguage::english);
            }},
        {"Vietnamese is read and fixed as the launch language", "appLanguage=vi\n",
            [](const AppSettings& s) { EXPECT_EQ(s.launchLanguage(), AppLanguage::vietnamese); }},
        {"raw values compare exactly", "badgeMode=RAM\nappearance=dark\n",
            [](const AppSettings& s) {
                // A refused key does not affect its neighbour: badgeMode falls back to devCount
                // while appearance is still read from the same file.
                EXPECT_EQ(s.badgeMode(), BadgeMode::devCount);
                EXPECT_EQ(s.appearance(), AppAppearance::dark);
            }},
        {"an undecodable hot key reads as the default", "hotKey=not json\njumpHotKey=\"{\\\"keyCode\\\":38}\"\n",
            [panel](const AppSettings& s) {
                // The two inputs fail at different stages. The first is not JSON at all; the
                // second parses but has only keyCode, and a combination needs carbonModifiers and
                // key too.
                EXPECT_EQ(s.hotKey(), panel);
                EXPECT_EQ(s.jumpHotKey(), AppSettings::defaultJumpHotKey());
            }},
        {"a hot key with a negative key code reads as the default",
            "hotKey=\"{\\\"keyCode\\\":-1,\\\"carbonModifiers\\\":256,\\\"key\\\":\\\"K\\\"}\"\n",
            [panel](const AppSettings& s) { EXPECT_EQ(s.hotKey(), panel); }},
        {"a stored hot key is decoded",
            "hotKey=\"{\\\"keyCode\\\":40,\\\"carbonModifiers\\\":4352,\\\"key\\\":\\\"K\\\"}\"\n",
            [](const AppSettings& s) {
                // The stored number is decimal: 4352 is 0x1100, that is 0x1000 | 0x100.
                EXPECT_EQ(s.hotKey(), (HotKeyCombo {40, 0x1100, QStringLiteral("K")}));
            }},
        {"one malformed budget keeps the valid ones",
            "budgets=\"[{\\\"project\\\":\\\"a\\\",\\\"maxCostUSD\\\":5,\\\"autoPause\\\":true},"
            "{\\\"project\\\":7,\\\"autoPause\\\":false},{\\\"project\\\":\\\"b\\\",\\\"maxTokens\\\":1000,"
            "\\\"autoPause\\\":false}]\"\n",
            [](const AppSettings& s) {
                // Three entries go in and two come out: the middle one is dropped because its
                // project is the number 7. A limit missing from the JSON becomes nullopt, not
                // zero, so "a" has a cost of 5 and no token limit, and "b" has 1000 tokens and no
                // cost limit.
                EXPECT_EQ(s.budgets(),
                    (QList<Budget> {{QStringLiteral("a"), 5.0, std::nullopt, true},
                        {QStringLiteral("b"), std::nullopt, 1000, false}}));
            }},
        {"budgets that are not an array read as none", "budgets=\"{\\\"project\\\":\\\"a\\\"}\"\n",
            [](const AppSettings& s) { EXPECT_TRUE(s.budgets().isEmpty()); }},
        {"a one-element command list", "customAgentCommands=aider\n",
            [](const AppSettings& s) { EXPECT_EQ(s.customAgentCommands(), QStringList {QStringLiteral("aider")}); }},
        {"a command list", "customAgentCommands=\"my,agent\", goose\n",
            [](const AppSettings& s) {
                // QSettings splits a value at commas outside quotes. The quoted "my,agent"
                // therefore stays one element, and the space before goose is not part of the name.
                EXPECT_EQ(s.customAgentCommands(), (QStringList {QStringLiteral("my,agent"), QStringLiteral("goose")}));
            }},
        {"optional strings", "editorBundleID=code\nteamSelectedID=t-1\nlastWeeklyReportWeek=2026-W50\n",
            [](const AppSettings& s) {
                // Comparing an optional with a plain string checks both that a value is present
                // and that it is equal.
                EXPECT_EQ(s.editorBundleID(), QStringLiteral("code"));
                EXPECT_EQ(s.teamSelectedID(), QStringLiteral("t-1"));
                EXPECT_EQ(s.lastWeeklyReportWeek(), QStringLiteral("2026-W50"));
            }},
        {"an alert log with a non-text entry reads as empty",
            "budgetAlertLog=\"{\\\"day\\\":\\\"2026-12-16\\\",\\\"sent\\\":[\\\"a|80\\\",3]}\"\n",
            [](const AppSettings& s) { EXPECT_EQ(s.budgetAlertLog(), BudgetAlertLog()); }},
        {"an alert log is decoded", "budgetAlertLog=\"{\\\"day\\\":\\\"2026-12-16\\\",\\\"sent\\\":[\\\"a|80\\\"]}\"\n",
            [](const AppSettings& s) {
                // This is the input of the case above without the number 3. There the one bad
                // entry emptied the whole log, day included, unlike budgets, where only the
                // malformed entry is dropped.
                EXPECT_EQ(
                    s.budgetAlertLog(), (BudgetAlertLog {QStringLiteral("2026-12-16"), {QStringLiteral("a|80")}}));
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto defaults = defaultsWith(c.ini);
        AppSettings settings(defaults.get());
        c.check(settings);
        // The flags are true whatever the file holds, even when a stored hot key could not be
        // decoded.
        EXPECT_TRUE(settings.hotKeyRegistered());
        EXPECT_TRUE(settings.jumpHotKeyRegistered());
    }
}

// Global because qInstallMessageHandler takes a plain function pointer, which cannot carry
// captured state.
QStringList g_settingsLog;

// While installed, this receives every Qt message of the process. Messages of other categories are
// dropped, so unrelated output cannot upset the exact comparison of the log.
void catchSettingsLog(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    // QLatin1String compares the text; comparing the two char pointers would compare addresses.
    if (QLatin1String(context.category) == QLatin1String("pomarel.settings"))
        g_settingsLog.append(message);
}

// Values the settings window could not have stored, or that cannot be read,
// give the default, each with one log line naming the key, the value and the
// default; the file keeps its text.
TEST_F(AppSettingsTest, RefusedValuesGiveTheirDefaultWithALogLine)
{
    // The log is compared as a complete list, so a missing, extra or reordered line fails the
    // case. Values that are accepted must add no line.
    struct Case {
        QByteArray ini;
        std::function<void(const AppSettings&)> check;
        QStringList log;
    };
    const std::vector<Case> cases = {
        {"ramWarnGB=nan\nidleHours=-5\nnotifyMinWorkSec=inf\ncpuIdleDebounceSec=5\n",
            [](const AppSettings& s) {
                // Qt's number conversion accepts "nan" and "inf", so successful conversion alone
                // is not enough to accept a value. The other two are ordinary numbers below their
                // lower limits: -5 is under 1, and 5 is under 10.
                EXPECT_EQ(s.ramWarnGB(), 8.0);
                EXPECT_EQ(s.idleHours(), 2.0);
                EXPECT_EQ(s.notifyMinWorkSec(), 20.0);
                EXPECT_EQ(s.cpuIdleDebounceSec(), 30.0);
            },
            {"the setting ramWarnGB holds \"nan\", not a number from 0 to 64: using its default, 8",
                "the setting idleHours holds \"-5\", not a number from 1 to 72: using its default, 2",
                "the setting notifyMinWorkSec holds \"inf\", not a number from 0 to 600: using its default, 20",
                "the setting cpuIdleDebounceSec holds \"5\", not a number from 10 to 300: using its default, 30"}},
        {"ramWarnGB=64.5\nidleHours=lots\nnotifyMinWorkSec=\n",
            [](const AppSettings& s) {
                // 64.5 lies just above the upper limit of 64. The empty notifyMinWorkSec also
                // gives its default, but without a log line, so two lines are expected for three
                // keys.
                EXPECT_EQ(s.ramWarnGB(), 8.0);
                EXPECT_EQ(s.idleHours(), 2.0);
                EXPECT_EQ(s.notifyMinWorkSec(), 20.0);
            },
            {"the setting ramWarnGB holds \"64.5\", not a number from 0 to 64: using its default, 8",
                "the setting idleHours holds \"lots\", not a number from 1 to 72: using its default, 2"}},
        {"ramWarnGB=1,5\nidleHours=72\n",
            [](const AppSettings& s) {
                // The unquoted comma makes QSettings read 1,5 as a list of two, so it is not taken
                // as 1.5; the log joins the parts again as "1, 5". The limits are inclusive: 72 is
                // kept and logs nothing.
                EXPECT_EQ(s.ramWarnGB(), 8.0);
                EXPECT_EQ(s.idleHours(), 72.0);
            },
            {"the setting ramWarnGB holds \"1, 5\", not a number from 0 to 64: using its default, 8"}},
        {"customAgentCommands=\n", [](const AppSettings& s) { EXPECT_EQ(s.customAgentCommands(), QStringList()); },
            {}},
        {"customAgentCommands=goose, , my agent, ./run, crush\n",
            [](const AppSettings& s) {
                // Five elements go in and two are kept in their order. The empty one, the one with
                // a space and the one with a slash are left out, and a single log line names all
                // three.
                EXPECT_EQ(s.customAgentCommands(), (QStringList {QStringLiteral("goose"), QStringLiteral("crush")}));
            },
            {"the setting customAgentCommands holds \"goose, , my agent, ./run, crush\": leaving out \"\", "
             "\"my agent\", \"./run\", not the name of a command"}},
        {"notifyEnabled=maybe\npanelDetached=often\nmobileChatEnabled=no\nteamShareStats=0\n",
            [](const AppSettings& s) {
                // Refused text gives the key's own default, so "maybe" yields true here and
                // "often" yields false. "no" and "0" are valid ways to write false and therefore
                // log nothing.
                EXPECT_TRUE(s.notifyEnabled());
                EXPECT_FALSE(s.panelDetached());
                EXPECT_FALSE(s.mobileChatEnabled());
                EXPECT_FALSE(s.teamShareStats());
            },
            {"the setting notifyEnabled holds \"maybe\", neither true nor false: using its default, true",
                "the setting panelDetached holds \"often\", neither true nor false: using its default, false"}},
        {"badgeMode=RAM\nappearance=dark\neditorBundleID=a, b\n",
            [](const AppSettings& s) {
                // "a, b" is read as a list of two, which cannot be one text, so the optional
                // string is none instead of the first element.
                EXPECT_EQ(s.badgeMode(), BadgeMode::devCount);
                EXPECT_EQ(s.appearance(), AppAppearance::dark);
                EXPECT_EQ(s.editorBundleID(), std::nullopt);
            },
            {"the setting badgeMode holds \"RAM\", not one of its values: using its default, devCount",
                "the setting editorBundleID holds \"a, b\", not one text: using its default, none"}},
        {"hotKey=not json\nbudgets=\"{}\"\n",
            [](const AppSettings& s) {
                // "{}" is valid JSON but not an array, so it is refused like unreadable text. The
                // log shows the default hot key in the JSON form that would be stored.
                EXPECT_EQ(s.hotKey(), AppSettings::defaultHotKey());
                EXPECT_TRUE(s.budgets().isEmpty());
            },
            {"the setting hotKey holds \"not json\", not one it can read: using its default, "
             "{\"carbonModifiers\":2304,\"key\":\"P\",\"keyCode\":35}",
                "the setting budgets holds \"{}\", not one it can read: using its default, none"}},
    };
    // The handler applies to the whole process, so the previous one is kept and put back after the
    // loop.
    const QtMessageHandler previous = qInstallMessageHandler(catchSettingsLog);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini.toStdString());
        g_settingsLog.clear();
        const QString path = home.file(QStringLiteral("refused.conf"));
        home.write(QStringLiteral("refused.conf"), "[General]\n" + c.ini);
        {
            // The inner scope destroys the QSettings before the file is read. Its destructor saves
            // pending changes, so an unwanted write would be in the file by then.
            auto defaults = UserDefaults::open(path);
            AppSettings settings(defaults.get());
            c.check(settings);
            EXPECT_EQ(g_settingsLog, c.log);
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The bytes must be identical: falling back to a default neither removes the refused value
        // nor writes the default in its place.
        EXPECT_EQ(file.readAll(), "[General]\n" + c.ini);
    }
    qInstallMessageHandler(previous);
}

TEST_F(AppSettingsTest, AssignmentWritesEveryTimeAndNotifiesOnlyOnChange)
{
    // One assignment on an empty file. The signal count covers all signals of the store, not just
    // the one belonging to the key.
    struct Case {
        const char* name;
        const char* key;
        std::function<void(AppSettings&)> assign;
        QVariant stored; // what the key holds afterwards; invalid: removed
        int signals;
    };
    const std::vector<Case> cases = {
        {"unchanged double", "ramWarnGB", [](AppSettings& s) { s.setRamWarnGB(8.0); }, 8.0, 0},
        {"changed double", "ramWarnGB", [](AppSettings& s) { s.setRamWarnGB(16); }, 16.0, 1},
        {"unchanged Boolean", "notifyEnabled", [](AppSettings& s) { s.setNotifyEnabled(true); }, true, 0},
        {"unchanged enumeration", "badgeMode", [](AppSettings& s) { s.setBadgeMode(BadgeMode::devCount); },
            QStringLiteral("devCount"), 0},
        {"unchanged hot key", "hotKey", [](AppSettings& s) { s.setHotKey(AppSettings::defaultHotKey()); },
            QStringLiteral("{\"carbonModifiers\":2304,\"key\":\"P\",\"keyCode\":35}"), 0},
        {"hot key with another key", "hotKey",
            [](AppSettings& s) {
                // Key code and modifiers equal the default's; only the key text differs, and that
                // is enough to count as a change.
                s.setHotKey({35, 0x900, QStringLiteral("Q")});
            },
            QStringLiteral("{\"carbonModifiers\":2304,\"key\":\"Q\",\"keyCode\":35}"), 1},
        {"unchanged empty list", "customAgentCommands", [](AppSettings& s) { s.setCustomAgentCommands({}); },
            QStringList(), 0},
        {"optional string set then cleared", "editorBundleID",
            [](AppSettings& s) {
                // Setting and clearing are two changes, hence two signals, although the key ends
                // up absent as it began.
                s.setEditorBundleID(QStringLiteral("code"));
                s.setEditorBundleID(std::nullopt);
            },
            QVariant(), 2},
        {"none removes a key that was never set", "teamSelectedID",
            [](AppSettings& s) { s.setTeamSelectedID(std::nullopt); }, QVariant(), 0},
        {"an unencodable budget removes the key", "budgets",
            [](AppSettings& s) {
                // JSON has no way to write NaN, so the list cannot be encoded and the key is
                // removed. One signal is still expected, because the assigned list differs from
                // the empty one.
                s.setBudgets({{QStringLiteral("p"), std::nan(""), std::nullopt, false}});
            },
            QVariant(), 1},
        {"unobserved week key", "lastWeeklyReportWeek",
            [](AppSettings& s) { s.setLastWeeklyReportWeek(QStringLiteral("2026-W51")); }, QStringLiteral("2026-W51"),
            0},
        {"unobserved alert log", "budgetAlertLog",
            [](AppSettings& s) {
                // The value differs from the empty log and is written, yet no signal is expected:
                // this setting and the week key are stored without notifying.
                s.setBudgetAlertLog({QStringLiteral("2026-12-16"), {QStringLiteral("b|100")}});
            },
            QStringLiteral("{\"day\":\"2026-12-16\",\"sent\":[\"b|100\"]}"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto defaults = defaultsWith("");
        AppSettings settings(defaults.get());
        // Created after the store and just before the assignment, so it counts only what the
        // assignment emits.
        SignalCounter counter(&settings);
        c.assign(settings);
        const QString key = QString::fromLatin1(c.key);
        if (c.stored.isValid()) {
            // The file began empty, so finding the key in an "unchanged" case proves that the
            // setter wrote it even though the value was already the default.
            ASSERT_TRUE(defaults->contains(key));
            EXPECT_EQ(defaults->value(key), c.stored);
        } else {
            EXPECT_FALSE(defaults->contains(key));
        }
        EXPECT_EQ(counter.total(), c.signals);
    }

    // NaN is written and, never equal to itself, always counts as a change.
    auto defaults = defaultsWith("");
    AppSettings settings(defaults.get());
    QSignalSpy spy(&settings, &AppSettings::idleHoursChanged);
    settings.setIdleHours(std::nan(""));
    settings.setIdleHours(std::nan(""));
    EXPECT_EQ(spy.count(), 2);
    // Read from the raw key, not through a getter: the setter stores NaN as given, whereas a file
    // holding ramWarnGB=nan is refused on reading.
    EXPECT_TRUE(std::isnan(defaults->value("idleHours").toDouble()));
}

TEST_F(AppSettingsTest, RegisteredFlagsAreNeverWritten)
{
    auto defaults = defaultsWith("");
    AppSettings settings(defaults.get());
    QSignalSpy panel(&settings, &AppSettings::hotKeyRegisteredChanged);
    QSignalSpy jump(&settings, &AppSettings::jumpHotKeyRegisteredChanged);
    // The flags start as true, so the first call is a change and the second is not: two calls, one
    // signal.
    settings.setHotKeyRegistered(false);
    settings.setHotKeyRegistered(false);
    settings.setJumpHotKeyRegistered(false);
    EXPECT_FALSE(settings.hotKeyRegistered());
    EXPECT_EQ(panel.count(), 1);
    EXPECT_EQ(jump.count(), 1);
    // Registration describes the running session, so even a changed flag leaves no key behind.
    EXPECT_TRUE(defaults->allKeys().isEmpty());
}

TEST_F(AppSettingsTest, DefaultHotKeyJsonIsExactlyTheStoredForm)
{
    const QJsonObject json = AppSettings::defaultHotKey().toJson();
    // Objects compare by content, so the order in which the fields are listed here does not
    // matter.
    EXPECT_EQ(json, (QJsonObject {{"keyCode", 35}, {"carbonModifiers", 2304}, {"key", "P"}}));
    // QJsonObject keeps its keys sorted, which puts carbonModifiers first in the text. The other
    // tests compare stored and logged hot keys with this exact form.
    EXPECT_EQ(QJsonDocument(json).toJson(QJsonDocument::Compact),
        QByteArray(R"({"carbonModifiers":2304,"key":"P","keyCode":35})"));
}

TEST_F(AppSettingsTest, LanguageWriteAppliesThePreferenceForTheNextStart)
{
    // The unknown "fr" reads as English, so applying it writes "en" as the preference instead of
    // passing "fr" on.
    auto defaults = defaultsWith("appLanguage=fr\n");
    applyStoredLanguage(defaults.get());
    EXPECT_EQ(defaults->value("AppleLanguages").toStringList(), QStringList {"en"});

    AppSettings settings(defaults.get());
    QSignalSpy spy(&settings, &AppSettings::languageChanged);
    settings.setLanguage(AppLanguage::vietnamese);
    EXPECT_EQ(spy.count(), 1);
    // The launch language was fixed when the store was built, so it stays English while the stored
    // language and the preference both switch to "vi" at once.
    EXPECT_EQ(settings.launchLanguage(), AppLanguage::english);
    EXPECT_EQ(defaults->value("appLanguage").toString(), "vi");
    EXPECT_EQ(defaults->value("AppleLanguages").toStringList(), QStringList {"vi"});
}

// Each start applies the stored language: when the preference already holds
// it, the settings file is not written again.
TEST_F(AppSettingsTest, ApplyingTheLanguageAgainLeavesTheFileAlone)
{
    // The preference already matches in both inputs: once against a stored "vi", and once against
    // the English default, with no appLanguage key at all.
    for (const QByteArray& ini : {QByteArray("appLanguage=vi\nAppleLanguages=vi\n"), QByteArray("AppleLanguages=en\n")}) {
        const QString path = home.file(QStringLiteral("plain.conf"));
        QFile::remove(path);
        home.write(QStringLiteral("plain.conf"), "[General]\n" + ini);
        // QSettings saves by writing a temporary file and renaming it over the old one, which
        // gives the path a new inode. An unchanged inode therefore shows that the file was not
        // rewritten, even with identical content.
        const auto inode = [&path] {
            struct stat st { };
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
        };
        const ino_t before = inode();
        QSettings defaults(path, QSettings::IniFormat);
        applyStoredLanguage(&defaults);
        // Pending changes would otherwise be saved later, after the comparison; sync() forces them
        // out now.
        defaults.sync();
        EXPECT_EQ(defaults.status(), QSettings::NoError) << ini.constData();
        EXPECT_EQ(inode(), before) << ini.constData();
    }
}

TEST_F(AppSettingsTest, ValuesSurviveInTheSettingsFile)
{
    const QString path = home.file("roundtrip/Pomarel.conf");
    {
        // The scope ends before the file is examined, so the QSettings has saved its changes by
        // then.
        auto defaults = UserDefaults::open(path);
        AppSettings settings(defaults.get());
        settings.setRamWarnGB(12.5);
        settings.setPanelDetached(true);
        settings.setJumpHotKey({40, 0x1000, QStringLiteral("K")});
        settings.setCustomAgentCommands({QStringLiteral("goose")});
        // The second project name has a comma, quotes, accents and an emoji, so it must survive
        // both the JSON and the INI escaping. Its two limits are left unset.
        settings.setBudgets({{QStringLiteral("web"), 2.5, 100000, true},
            {QString::fromUtf8("café, \"ü\" 🚀"), std::nullopt, std::nullopt, false}});
        settings.setTeamSelectedID(QStringLiteral("team-7"));
    }
    QFile file(path);
    // Qt gives owner, user, group and others one hex digit each. The mask drops the owner digit,
    // which repeats the user's on Unix, and keeps the other three, so access for group or others
    // fails the check.
    EXPECT_EQ(file.permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The modifiers 0x1000 appear as decimal 4096, and the JSON quotes are escaped inside the
    // quoted INI value.
    EXPECT_TRUE(text.contains("jumpHotKey=\"{\\\"carbonModifiers\\\":4096,\\\"key\\\":\\\"K\\\",\\\"keyCode\\\":40}\""))
        << text.constData();

    // A second QSettings and store on the same path stand in for the next start of the program.
    auto defaults = UserDefaults::open(path);
    AppSettings again(defaults.get());
    EXPECT_EQ(again.ramWarnGB(), 12.5);
    EXPECT_TRUE(again.panelDetached());
    EXPECT_EQ(again.jumpHotKey(), (HotKeyCombo {40, 0x1000, QStringLiteral("K")}));
    EXPECT_EQ(again.customAgentCommands(), QStringList {QStringLiteral("goose")});
    // Unset limits must come back as nullopt, not as zero, which would be a real limit.
    EXPECT_EQ(again.budgets(),
        (QList<Budget> {{QStringLiteral("web"), 2.5, 100000, true},
            {QString::fromUtf8("café, \"ü\" 🚀"), std::nullopt, std::nullopt, false}}));
    EXPECT_EQ(again.teamSelectedID(), QStringLiteral("team-7"));
}

} // namespace
} // namespace pomarel
