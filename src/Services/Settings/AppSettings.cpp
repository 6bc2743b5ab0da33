/*
 * Holds the application's settings in memory and mirrors them in a QSettings store. The
 * constructor loads the fields through readers that accept both typed values and INI text, and
 * that fall back to a default when a value is absent or refused. Most setters go through assign,
 * which changes the field, writes the store and then signals a real change, in that order. Budgets
 * take an extra step on writing, so that stored entries which cannot be read survive an edit. The
 * store is held by pointer and not deleted here, so it must outlive the use of the setters.
 */
#include "Services/Settings/AppSettings.h"

#include "Shared/JsonCoding.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QLoggingCategory>
#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcValues, "pomarel.settings")

namespace pomarel {

namespace {

// Settings keys, as stored.
constexpr const char* kLanguage = appLanguageKey;
// Holds a list of one language code, derived from the language key by applyStoredLanguage rather
// than set on its own.
constexpr char kAppleLanguages[] = "AppleLanguages";
// The text of a key is part of the stored format: after a rename the old value is no longer found,
// and the default is taken without a warning, as for a setting never made.
constexpr char kBadgeMode[] = "badgeMode";
constexpr char kAppearance[] = "appearance";
constexpr char kRamWarnGB[] = "ramWarnGB";
constexpr char kEditorBundleID[] = "editorBundleID";
constexpr char kIdleHours[] = "idleHours";
constexpr char kNotifyEnabled[] = "notifyEnabled";
constexpr char kNotifyMinWorkSec[] = "notifyMinWorkSec";
constexpr char kCpuIdleDebounceSec[] = "cpuIdleDebounceSec";
constexpr char kPanelDetached[] = "panelDetached";
constexpr char kKeepAwake[] = "keepAwake";
constexpr char kHotKeyEnabled[] = "hotKeyEnabled";
constexpr char kHotKey[] = "hotKey";
constexpr char kJumpHotKeyEnabled[] = "jumpHotKeyEnabled";
constexpr char kJumpHotKey[] = "jumpHotKey";
constexpr char kCustomAgentCommands[] = "customAgentCommands";
constexpr char kBudgets[] = "budgets";
constexpr char kMobileRepliesEnabled[] = "mobileRepliesEnabled";
constexpr char kMobileStopsEnabled[] = "mobileStopsEnabled";
constexpr char kMobileTaskTitlesEnabled[] = "mobileTaskTitlesEnabled";
constexpr char kMobileChatEnabled[] = "mobileChatEnabled";
constexpr char kMobilePromptsEnabled[] = "mobilePromptsEnabled";
constexpr char kMobileUsageEnabled[] = "mobileUsageEnabled";
constexpr char kMobileNotificationDetails[] = "mobileNotificationDetails";
constexpr char kTeamSelectedID[] = "teamSelectedID";
constexpr char kTeamShareStats[] = "teamShareStats";
constexpr char kHistoryEnabled[] = "historyEnabled";
constexpr char kWeeklyReportEnabled[] = "weeklyReportEnabled";
constexpr char kLastWeeklyReportWeek[] = "lastWeeklyReportWeek";
constexpr char kBudgetAlertLog[] = "budgetAlertLog";

QString keyName(const char* key)
{
    return QString::fromLatin1(key);
}

// Bool is left out on purpose of the match: readTypedDouble refuses a typed `true` instead of
// taking it as 1.
bool isNumberType(int typeId)
{
    switch (typeId) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// The INI file keeps every value as text, so a value read back from disk is a
// string (a list where it holds commas); values set earlier in this process
// still carry their type. The readers below accept both forms. A value that
// is there but cannot be taken (not of its kind, or out of its range) is
// logged once, with the key and what is used instead, and the default is
// used; the file keeps its text until the setting is changed. An empty value
// counts as none.

// The stored value of `key`; nothing when absent or empty.
std::optional<QVariant> stored(QSettings* defaults, const char* key)
{
    const QVariant value = defaults->value(keyName(key));
    // Empty text is treated as absent, so it gives the default without a warning. An empty list
    // still counts as present.
    if (!value.isValid() || (value.typeId() == QMetaType::QString && value.toString().isEmpty()))
        return std::nullopt;
    return value;
}

QString shown(const QVariant& value)
{
    // QVariant turns a list into text only when it has exactly one element; without the join, a
    // longer list would show as empty in the log.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

// Says that the stored `value` of `key` is not taken (`why`) and `fallback`
// is used instead.
void refuse(const char* key, const QVariant& value, const QString& why, const QString& fallback)
{
    // All four texts go into one arg() call, which fills the places in a single pass. With chained
    // calls, a stored value that itself holds "%3" would be taken for a place to fill.
    qCWarning(lcValues).noquote() << QStringLiteral("the setting %1 holds \"%2\", %3: using its default, %4")
                                         .arg(keyName(key), shown(value), why, fallback);
}

// A stored string; nothing when absent or not a string.
std::optional<QString> readString(QSettings* defaults, const char* key)
{
    const std::optional<QVariant> value = stored(defaults, key);
    if (!value)
        return std::nullopt;
    // Unquoted text with a comma, such as `a, b` typed into the INI file, comes back as a list and
    // is refused here, not joined again.
    if (value->typeId() != QMetaType::QString) {
        refuse(key, *value, QStringLiteral("not one text"), QStringLiteral("none"));
        return std::nullopt;
    }
    return value->toString();
}

// A stored enumeration's raw value, or nothing when absent; one that `parse`
// does not give back as it is stored is refused for `fallback`.
template <typename T> T readEnum(QSettings* defaults, const char* key, T fallback, T (*parse)(const QString&))
{
    const std::optional<QVariant> value = stored(defaults, key);
    if (!value)
        return fallback;
    // The parsers turn unknown text into their default, so a wrong value shows only on the way
    // back: "rma" parses to devCount, whose raw form "devCount" is not "rma", and is refused.
    // "ram" comes back as "ram" and is taken.
    const T parsed = parse(value->toString());
    if (value->typeId() != QMetaType::QString || rawValue(parsed) != value->toString()) {
        refuse(key, *value, QStringLiteral("not one of its values"), rawValue(fallback));
        return fallback;
    }
    return parsed;
}

// A stored number from `min` to `max`, or `fallback`.
double readTypedDouble(QSettings* defaults, const char* key, double fallback, double min, double max)
{
    const std::optional<QVariant> value = stored(defaults, key);
    if (!value)
        return fallback;
    // A typed number is settled at once. Text starts as not ok and is decided by its own
    // conversion below, which expects a decimal point whatever the system's language. Other kinds,
    // such as a Boolean or a list, stay not ok and are refused.
    bool ok = isNumberType(value->typeId());
    double number = ok ? value->toDouble() : 0;
    if (value->typeId() == QMetaType::QString)
        number = value->toString().toDouble(&ok);
    // NaN fails both comparisons.
    if (!ok || !(number >= min && number <= max)) {
        // A number out of range is replaced, not moved to the nearest limit: 100 idle hours, with
        // a range of 1 to 72 and a default of 2, gives 2 and not 72.
        refuse(key, *value, QStringLiteral("not a number from %1 to %2").arg(min).arg(max), QString::number(fallback));
        return fallback;
    }
    return number;
}

// A stored Boolean ("true" or "false"), or `fallback`.
bool readTypedBool(QSettings* defaults, const char* key, bool fallback)
{
    const std::optional<QVariant> value = stored(defaults, key);
    if (!value)
        return fallback;
    if (value->typeId() == QMetaType::Bool)
        return value->toBool();
    // The match is exact, case included. "False", "no" and "0" are all refused, and where the
    // fallback is true the setting then stays on.
    if (value->typeId() == QMetaType::QString) {
        const QString text = value->toString();
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
    }
    refuse(key, *value, QStringLiteral("neither true nor false"),
        fallback ? QStringLiteral("true") : QStringLiteral("false"));
    return fallback;
}

// A Boolean read leniently: "true", "yes" or a non-zero number are true;
// "false", "no" and zero false; absence false; anything else is refused for
// false.
bool readBool(QSettings* defaults, const char* key)
{
    const std::optional<QVariant> value = stored(defaults, key);
    if (!value)
        return false;
    if (value->typeId() == QMetaType::Bool)
        return value->toBool();
    if (isNumberType(value->typeId()))
        return value->toDouble() != 0;
    if (value->typeId() == QMetaType::QString) {
        // Trimming and lower case let a hand-written " Yes " count as true, unlike in
        // readTypedBool.
        const QString text = value->toString().trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("yes"))
            return true;
        if (text == QLatin1String("false") || text == QLatin1String("no"))
            return false;
        bool ok = false;
        const double number = text.toDouble(&ok);
        // "2" gives true and "0.0" gives false. "nan" converts without an error, but is kept out
        // because NaN differs from 0 and would read as true.
        if (ok && !std::isnan(number))
            return number != 0;
    }
    refuse(key, *value, QStringLiteral("neither true nor false"), QStringLiteral("false"));
    return false;
}

// A stored list of command names; the INI form of a one-element list is the
// bare string. An entry that is no command name (empty, or holding white
// space or a "/") is left out; anything else than text gives the empty list.
QStringList readCommandList(QSettings* defaults, const char* key)
{
    const std::optional<QVariant> value = stored(defaults, key);
    if (!value)
        return {};
    QStringList entries;
    if (value->typeId() == QMetaType::QStringList) {
        entries = value->toStringList();
    } else if (value->typeId() == QMetaType::QString) {
        entries = {value->toString()};
    } else {
        refuse(key, *value, QStringLiteral("not a list of commands"), QStringLiteral("none"));
        return {};
    }
    QStringList commands;
    QStringList refused;
    for (const QString& entry : entries) {
        // Entries are judged one by one, so a bad one does not cost the rest: "aider", "my tool"
        // and "bin/x" leave just "aider". Order and duplicates are kept.
        const bool command = !entry.isEmpty() && !entry.contains(QLatin1Char('/'))
            && std::none_of(entry.begin(), entry.end(), [](QChar c) { return c.isSpace(); });
        if (command)
            commands.append(entry);
        else
            refused.append(QLatin1Char('"') + entry + QLatin1Char('"'));
    }
    // Refused entries are gathered first so that a single warning names them all.
    if (!refused.isEmpty())
        qCWarning(lcValues).noquote() << QStringLiteral("the setting %1 holds \"%2\": leaving out %3, not the name "
                                                        "of a command")
                                             .arg(keyName(key), shown(*value), refused.join(QStringLiteral(", ")));
    return commands;
}

// The JSON value stored as text under `key`; nothing when absent or not JSON.
std::optional<QJsonValue> readJson(QSettings* defaults, const char* key)
{
    // Reads the store without logging, so it can be called again for a key whose value readDecoded
    // has already reported.
    const QVariant value = defaults->value(keyName(key));
    if (value.typeId() == QMetaType::QString)
        return JsonCoding::decode(value.toString().toUtf8());
    if (value.typeId() == QMetaType::QByteArray)
        return JsonCoding::decode(value.toByteArray());
    // QSettings quotes text with commas when it writes it, so JSON stored from here comes back
    // whole. A value typed in without that quoting can come back as a list, and ends here as
    // unreadable.
    return std::nullopt;
}

// The value `decode` makes of the JSON stored under `key`, or `fallback`
// (shown in the log as `fallbackText`).
template <typename T, typename Decode>
T readDecoded(QSettings* defaults, const char* key, const T& fallback, const QString& fallbackText, Decode decode)
{
    // This check keeps an absent value, which is normal and silent, apart from one that is there
    // but unreadable, which is logged.
    const std::optional<QVariant> value = stored(defaults, key);
    if (!value)
        return fallback;
    const std::optional<QJsonValue> json = readJson(defaults, key);
    // Text that is not JSON and JSON that `decode` turns down both leave this empty, and share the
    // one refusal below.
    std::optional<T> decoded = json ? decode(*json) : std::nullopt;
    if (!decoded) {
        refuse(key, *value, QStringLiteral("not one it can read"), fallbackText);
        return fallback;
    }
    return *std::move(decoded);
}

// The stored form of an optional string: none removes the key.
QVariant stringForm(const std::optional<QString>& value)
{
    // An invalid QVariant is the sign on which write() removes the key. A present but empty string
    // is stored as such, yet stored() takes it for absent at the next start, so it comes back as
    // none.
    return value ? QVariant(*value) : QVariant();
}

// The stored form of a JSON value: its text; a value that cannot be encoded
// removes the key.
QVariant jsonForm(const QJsonValue& value)
{
    const auto text = JsonCoding::encode(value);
    // If encoding fails, the field still holds the new value for this run, while the next start
    // finds no key and takes the default.
    return text ? QVariant(QString::fromUtf8(*text)) : QVariant();
}

// Stores `value` in `field`; true when it differs from what was there (a NaN
// always differs).
template <typename T> bool store(T& field, const T& value)
{
    // The old value has to be compared before it is overwritten. Only == is asked of the type, so
    // a type without != works as well.
    const bool changed = !(field == value);
    field = value;
    return changed;
}

} // namespace

QString rawValue(AppLanguage language)
{
    return language == AppLanguage::vietnamese ? QStringLiteral("vi") : QStringLiteral("en");
}

// These texts are the stored form and must mirror parseBadgeMode. A mode added here but not there
// would be saved, then fail readEnum's comparison and be refused at the next start.
QString rawValue(BadgeMode mode)
{
    switch (mode) {
    case BadgeMode::ram:
        return QStringLiteral("ram");
    case BadgeMode::both:
        return QStringLiteral("both");
    // Leaves the switch for the shared return below, which also serves a value outside the
    // enumeration. Without a default label, a compiler can warn about a new mode that is not
    // handled.
    case BadgeMode::devCount:
        break;
    }
    return QStringLiteral("devCount");
}

QString rawValue(AppAppearance appearance)
{
    switch (appearance) {
    case AppAppearance::light:
        return QStringLiteral("light");
    case AppAppearance::dark:
        return QStringLiteral("dark");
    case AppAppearance::system:
        break;
    }
    return QStringLiteral("system");
}

AppLanguage parseAppLanguage(const QString& raw)
{
    return raw == QLatin1String("vi") ? AppLanguage::vietnamese : AppLanguage::english;
}

BadgeMode parseBadgeMode(const QString& raw)
{
    if (raw == QLatin1String("ram"))
        return BadgeMode::ram;
    if (raw == QLatin1String("both"))
        return BadgeMode::both;
    // Unknown text ends up here as well. The parser does not report it: readEnum notices by
    // comparing the raw form.
    return BadgeMode::devCount;
}

AppAppearance parseAppAppearance(const QString& raw)
{
    if (raw == QLatin1String("light"))
        return AppAppearance::light;
    if (raw == QLatin1String("dark"))
        return AppAppearance::dark;
    return AppAppearance::system;
}

// Translated at each call, so the result follows the translator installed at that moment. The
// context and the English text together are the lookup key: changing either one loses the existing
// translation.
QString title(BadgeMode mode)
{
    switch (mode) {
    case BadgeMode::ram:
        return QCoreApplication::translate("BadgeMode", "Dev RAM");
    case BadgeMode::both:
        return QCoreApplication::translate("BadgeMode", "Both");
    case BadgeMode::devCount:
        break;
    }
    return QCoreApplication::translate("BadgeMode", "Dev process count");
}

QString title(AppAppearance appearance)
{
    switch (appearance) {
    case AppAppearance::light:
        return QCoreApplication::translate("AppAppearance", "Light");
    case AppAppearance::dark:
        return QCoreApplication::translate("AppAppearance", "Dark");
    case AppAppearance::system:
        break;
    }
    return QCoreApplication::translate("AppAppearance", "System");
}

void applyStoredLanguage(QSettings* defaults)
{
    // An absent or refused language compares unequal to "vi", so it counts as English.
    const bool vietnamese = readString(defaults, kLanguage) == QStringLiteral("vi");
    const QStringList preference {vietnamese ? QStringLiteral("vi") : QStringLiteral("en")};
    // Every start applies it: set only when it differs, or each start would
    // write the settings file out again (and wait for the disk) for nothing.
    const QString key = keyName(kAppleLanguages);
    // A list of one may come back from the INI file as bare text; toStringList makes it a list
    // again, so an unchanged preference still compares equal after a restart. An absent key gives
    // an empty list and is written.
    if (defaults->value(key).toStringList() != preference)
        defaults->setValue(key, preference);
}

HotKeyCombo AppSettings::defaultHotKey()
{
    return {35, HotKeyCombo::command | HotKeyCombo::option, QStringLiteral("P")};
}

HotKeyCombo AppSettings::defaultJumpHotKey()
{
    return {38, HotKeyCombo::command | HotKeyCombo::option, QStringLiteral("J")};
}

// Fields are filled directly and not through the setters, so loading emits no signal and writes
// nothing back.
AppSettings::AppSettings(QSettings* defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    // Read without readEnum: another code, such as "fr", becomes English with no warning.
    m_language = parseAppLanguage(readString(defaults, kLanguage).value_or(QString()));
    // setLanguage does not touch this, so it goes on telling which language the run began with
    // after the user picks another.
    m_launchLanguage = m_language;
    m_badgeMode = readEnum(defaults, kBadgeMode, BadgeMode::devCount, &parseBadgeMode);
    m_appearance = readEnum(defaults, kAppearance, AppAppearance::system, &parseAppAppearance);
    // The ranges the settings window offers.
    m_ramWarnGB = readTypedDouble(defaults, kRamWarnGB, 8.0, 0, 64);
    m_editorBundleID = readString(defaults, kEditorBundleID);
    m_idleHours = readTypedDouble(defaults, kIdleHours, 2.0, 1, 72);
    m_notifyEnabled = readTypedBool(defaults, kNotifyEnabled, true);
    m_notifyMinWorkSec = readTypedDouble(defaults, kNotifyMinWorkSec, 20.0, 0, 600);
    m_cpuIdleDebounceSec = readTypedDouble(defaults, kCpuIdleDebounceSec, 30.0, 10, 300);
    // The Booleans loaded with readBool are off by default, and those loaded with readTypedBool
    // are on. A new setting that is on by default needs the second, as the first gives false for
    // an absent value.
    m_panelDetached = readBool(defaults, kPanelDetached);
    m_keepAwake = readTypedBool(defaults, kKeepAwake, true);
    m_hotKeyEnabled = readTypedBool(defaults, kHotKeyEnabled, true);
    const auto hotKey = [defaults](const char* key, const HotKeyCombo& fallback) {
        // The encoded default is used only as the text shown in the log if the stored combination
        // is refused.
        const QByteArray text = JsonCoding::encode(fallback.toJson()).value_or(QByteArray());
        return readDecoded(defaults, key, fallback, QString::fromUtf8(text), &HotKeyCombo::fromJson);
    };
    m_hotKey = hotKey(kHotKey, defaultHotKey());
    m_jumpHotKeyEnabled = readTypedBool(defaults, kJumpHotKeyEnabled, true);
    m_jumpHotKey = hotKey(kJumpHotKey, defaultJumpHotKey());
    m_customAgentCommands = readCommandList(defaults, kCustomAgentCommands);
    // Damaged entries are skipped one by one, so the next write keeps the
    // valid budgets instead of replacing them all with an empty list (and
    // the damaged ones behind them).
    m_budgets = readDecoded(defaults, kBudgets, QList<Budget>(), QStringLiteral("none"),
        [](const QJsonValue& json) -> std::optional<QList<Budget>> {
            // Only JSON that is no array is refused as a whole. For an array, the entries that can
            // be read are used and nothing is refused here.
            if (!json.isArray())
                return std::nullopt;
            return Budget::listFromJson(json);
        });
    // Read a second time because readDecoded gives back only the usable budgets, not how many
    // entries there were: 5 stored and 3 usable warns of 2. JSON that is no array was logged above
    // and is passed over.
    const auto budgets = readJson(defaults, kBudgets);
    if (budgets && budgets->isArray() && budgets->toArray().size() > m_budgets.size())
        qCWarning(lcValues).noquote() << QStringLiteral("the setting %1 holds %2 entries that are no budget: "
                                                        "they are kept in the file and not used")
                                             .arg(keyName(kBudgets))
                                             .arg(budgets->toArray().size() - m_budgets.size());
    m_mobileRepliesEnabled = readBool(defaults, kMobileRepliesEnabled);
    m_mobileStopsEnabled = readBool(defaults, kMobileStopsEnabled);
    m_mobileTaskTitlesEnabled = readBool(defaults, kMobileTaskTitlesEnabled);
    m_mobileChatEnabled = readBool(defaults, kMobileChatEnabled);
    m_mobilePromptsEnabled = readBool(defaults, kMobilePromptsEnabled);
    m_mobileUsageEnabled = readBool(defaults, kMobileUsageEnabled);
    // On unless "false" is stored, while the mobile switches above are off unless turned on.
    m_mobileNotificationDetails = readTypedBool(defaults, kMobileNotificationDetails, true);
    m_teamSelectedID = readString(defaults, kTeamSelectedID);
    m_teamShareStats = readBool(defaults, kTeamShareStats);
    m_historyEnabled = readTypedBool(defaults, kHistoryEnabled, true);
    m_weeklyReportEnabled = readTypedBool(defaults, kWeeklyReportEnabled, true);
    m_lastWeeklyReportWeek = readString(defaults, kLastWeeklyReportWeek);
    m_budgetAlertLog = readDecoded(
        defaults, kBudgetAlertLog, BudgetAlertLog(), QStringLiteral("none"), &BudgetAlertLog::fromJson);
}

template <typename T, typename Signal>
void AppSettings::assign(T& field, const T& value, const char* key, const QVariant& stored, Signal changedSignal)
{
    // The field and the store are both up to date before the signal goes out, so a slot that reads
    // either one finds the new value.
    const bool changed = store(field, value);
    // Written even when the field does not change, as the file may hold refused text: with "abc"
    // stored, ramWarnGB reads as 8, and setting 8 then emits nothing but replaces "abc".
    write(key, stored);
    if (changed)
        Q_EMIT(this->*changedSignal)(value);
}

void AppSettings::write(const char* key, const QVariant& stored)
{
    // Only an invalid value removes the key. False, zero and empty text are valid and are stored.
    if (stored.isValid())
        m_defaults->setValue(keyName(key), stored);
    else
        m_defaults->remove(keyName(key));
}

void AppSettings::setLanguage(AppLanguage value)
{
    const bool changed = store(m_language, value);
    // Has to be stored before applyStoredLanguage, which reads the language back from the store
    // and not from the field. That step in the middle is why assign is not used here.
    m_defaults->setValue(keyName(kLanguage), rawValue(value));
    applyStoredLanguage(m_defaults);
    if (changed)
        Q_EMIT languageChanged(value);
}

void AppSettings::setBadgeMode(BadgeMode value)
{
    // The field takes the enumeration and the store its raw text, the form readEnum compares
    // against at the next start.
    assign(m_badgeMode, value, kBadgeMode, rawValue(value), &AppSettings::badgeModeChanged);
}

void AppSettings::setAppearance(AppAppearance value)
{
    assign(m_appearance, value, kAppearance, rawValue(value), &AppSettings::appearanceChanged);
}

// Callers keep to the range the constructor reads, here 0 to 64, since no limit is applied on the
// way in: a stored 70 would be refused at the next start and give 8. The same holds for the other
// numeric settings, each with its own range.
void AppSettings::setRamWarnGB(double value)
{
    assign(m_ramWarnGB, value, kRamWarnGB, value, &AppSettings::ramWarnGBChanged);
}

void AppSettings::setEditorBundleID(const std::optional<QString>& value)
{
    assign(m_editorBundleID, value, kEditorBundleID, stringForm(value), &AppSettings::editorBundleIDChanged);
}

void AppSettings::setIdleHours(double value)
{
    assign(m_idleHours, value, kIdleHours, value, &AppSettings::idleHoursChanged);
}

void AppSettings::setNotifyEnabled(bool value)
{
    // Stored as a typed Boolean, which the INI file turns into "true" or "false", the two texts
    // readTypedBool accepts.
    assign(m_notifyEnabled, value, kNotifyEnabled, value, &AppSettings::notifyEnabledChanged);
}

void AppSettings::setNotifyMinWorkSec(double value)
{
    assign(m_notifyMinWorkSec, value, kNotifyMinWorkSec, value, &AppSettings::notifyMinWorkSecChanged);
}

void AppSettings::setCpuIdleDebounceSec(double value)
{
    assign(m_cpuIdleDebounceSec, value, kCpuIdleDebounceSec, value, &AppSettings::cpuIdleDebounceSecChanged);
}

void AppSettings::setPanelDetached(bool value)
{
    assign(m_panelDetached, value, kPanelDetached, value, &AppSettings::panelDetachedChanged);
}

void AppSettings::setKeepAwake(bool value)
{
    assign(m_keepAwake, value, kKeepAwake, value, &AppSettings::keepAwakeChanged);
}

void AppSettings::setHotKeyEnabled(bool value)
{
    assign(m_hotKeyEnabled, value, kHotKeyEnabled, value, &AppSettings::hotKeyEnabledChanged);
}

void AppSettings::setHotKey(const HotKeyCombo& value)
{
    assign(m_hotKey, value, kHotKey, jsonForm(value.toJson()), &AppSettings::hotKeyChanged);
}

// Kept in memory only: it describes the present run and has no key, so nothing is written and just
// a change is signalled.
void AppSettings::setHotKeyRegistered(bool value)
{
    if (store(m_hotKeyRegistered, value))
        Q_EMIT hotKeyRegisteredChanged(value);
}

void AppSettings::setJumpHotKeyEnabled(bool value)
{
    assign(m_jumpHotKeyEnabled, value, kJumpHotKeyEnabled, value, &AppSettings::jumpHotKeyEnabledChanged);
}

void AppSettings::setJumpHotKey(const HotKeyCombo& value)
{
    assign(m_jumpHotKey, value, kJumpHotKey, jsonForm(value.toJson()), &AppSettings::jumpHotKeyChanged);
}

void AppSettings::setJumpHotKeyRegistered(bool value)
{
    if (store(m_jumpHotKeyRegistered, value))
        Q_EMIT jumpHotKeyRegisteredChanged(value);
}

// Names are stored as given. One that is empty, or holds white space or a "/", would be in use
// until the end of this run and be left out at the next start.
void AppSettings::setCustomAgentCommands(const QStringList& value)
{
    assign(m_customAgentCommands, value, kCustomAgentCommands, value, &AppSettings::customAgentCommandsChanged);
}

void AppSettings::setBudgets(const QList<Budget>& value)
{
    // Stored entries that this version cannot read (damaged, or written by a
    // later one) are kept behind the budgets it can, never lost to an edit.
    QJsonArray stored = Budget::listToJson(value).toArray();
    // The old array has to be read before assign overwrites it. With budget A and an unreadable
    // entry X stored, setting budget B writes B, X. Repeated edits do not multiply X, because the
    // array is built anew from `value` each time.
    if (const auto previous = readJson(m_defaults, kBudgets); previous && previous->isArray())
        for (const QJsonValue& entry : previous->toArray())
            if (!Budget::fromJson(entry))
                stored.append(entry);
    // The field and the signal carry only the usable budgets; the entries kept behind them exist
    // in the store alone.
    assign(m_budgets, value, kBudgets, jsonForm(stored), &AppSettings::budgetsChanged);
}

void AppSettings::setMobileRepliesEnabled(bool value)
{
    assign(m_mobileRepliesEnabled, value, kMobileRepliesEnabled, value, &AppSettings::mobileRepliesEnabledChanged);
}

void AppSettings::setMobileStopsEnabled(bool value)
{
    assign(m_mobileStopsEnabled, value, kMobileStopsEnabled, value, &AppSettings::mobileStopsEnabledChanged);
}

void AppSettings::setMobileTaskTitlesEnabled(bool value)
{
    assign(m_mobileTaskTitlesEnabled, value, kMobileTaskTitlesEnabled, value,
        &AppSettings::mobileTaskTitlesEnabledChanged);
}

void AppSettings::setMobileChatEnabled(bool value)
{
    assign(m_mobileChatEnabled, value, kMobileChatEnabled, value, &AppSettings::mobileChatEnabledChanged);
}

void AppSettings::setMobilePromptsEnabled(bool value)
{
    assign(m_mobilePromptsEnabled, value, kMobilePromptsEnabled, value, &AppSettings::mobilePromptsEnabledChanged);
}

void AppSettings::setMobileUsageEnabled(bool value)
{
    assign(m_mobileUsageEnabled, value, kMobileUsageEnabled, value, &AppSettings::mobileUsageEnabledChanged);
}

void AppSettings::setMobileNotificationDetails(bool value)
{
    assign(m_mobileNotificationDetails, value, kMobileNotificationDetails, value,
        &AppSettings::mobileNotificationDetailsChanged);
}

// None removes the key, so the next start reads none again.
void AppSettings::setTeamSelectedID(const std::optional<QString>& value)
{
    assign(m_teamSelectedID, value, kTeamSelectedID, stringForm(value), &AppSettings::teamSelectedIDChanged);
}

void AppSettings::setTeamShareStats(bool value)
{
    assign(m_teamShareStats, value, kTeamShareStats, value, &AppSettings::teamShareStatsChanged);
}

void AppSettings::setHistoryEnabled(bool value)
{
    assign(m_historyEnabled, value, kHistoryEnabled, value, &AppSettings::historyEnabledChanged);
}

void AppSettings::setWeeklyReportEnabled(bool value)
{
    assign(m_weeklyReportEnabled, value, kWeeklyReportEnabled, value, &AppSettings::weeklyReportEnabledChanged);
}

// Emits no signal, so there is no comparison with the old value: each call writes, or removes the
// key for none.
void AppSettings::setLastWeeklyReportWeek(const std::optional<QString>& value)
{
    m_lastWeeklyReportWeek = value;
    write(kLastWeeklyReportWeek, stringForm(value));
}

void AppSettings::setBudgetAlertLog(const BudgetAlertLog& value)
{
    m_budgetAlertLog = value;
    // Stored as JSON text, which the constructor decodes at the next start. As with the report
    // week, no signal tells of the change.
    write(kBudgetAlertLog, jsonForm(value.toJson()));
}

} // namespace pomarel
