/*
 * Checks the Vietnamese catalogue against the sources, and how a language choice reaches the
 * running program. The first part lets lupdate write a fresh .ts file, parses it and the committed
 * one with the same reader, and compares them entry by entry. The second part installs languages
 * through LanguageLoader and looks at translated texts, the default locale and the history's day
 * labels. Translators and the default locale belong to the whole process, so English is put back
 * after these tests.
 */
#include "Services/Settings/LanguageLoader.h"

#include "Support/TempHome.h"
#include "Support/TestPaths.h"
#include "Model/HistoryDayLabel.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QScopeGuard>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

// One text of the program as a catalogue holds it.
struct Entry {
    QStringList translations; // one per plural form; one for a plain text
    // Such an entry takes its translations from numerusform elements instead of the translation's
    // own text.
    bool numerus = false;
    // True when the translation element has no type attribute; lupdate marks open texts with type
    // "unfinished".
    bool finished = false;
};

// Entries keyed by context, source text and disambiguation.
using Catalogue = QMap<QString, Entry>;

// U+001F is not allowed in XML 1.0, so no parsed part can contain it and the key can be split
// again without ambiguity.
QString key(const QString& context, const QString& source, const QString& comment)
{
    return context + QLatin1Char('\x1f') + source + QLatin1Char('\x1f') + comment;
}

// Turns a key back into readable form for failure messages: Context: "source" (comment), without
// the brackets when there is no disambiguation.
QString describe(const QString& entryKey)
{
    const QStringList parts = entryKey.split(QLatin1Char('\x1f'));
    QString text = parts.value(0) + QStringLiteral(": \"") + parts.value(1) + QLatin1Char('"');
    if (!parts.value(2).isEmpty())
        text += QStringLiteral(" (") + parts.value(2) + QLatin1Char(')');
    return text;
}

// Streams through the file once and carries the current context and message in locals until the
// message's end tag files the entry. The error string is written only on failure, so pass an empty
// one and check it first: after an XML error the entries read so far are still returned.
Catalogue readCatalogue(const QString& path, QString* error)
{
    Catalogue catalogue;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return catalogue;
    }
    QXmlStreamReader xml(&file);
    QString context;
    QString source;
    QString comment;
    Entry entry;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name();
            if (name == QLatin1String("context")) {
                context.clear();
            } else if (name == QLatin1String("name")) {
                // readElementText() reads up to and including the element's end tag, so the loop
                // does not meet that tag itself.
                context = xml.readElementText();
            } else if (name == QLatin1String("message")) {
                // The comment element is optional. Without this reset a message would inherit the
                // disambiguation of the one before and be filed under a wrong key.
                source.clear();
                comment.clear();
                entry = Entry {};
                entry.numerus = xml.attributes().value(QLatin1String("numerus")) == QLatin1String("yes");
            } else if (name == QLatin1String("source")) {
                source = xml.readElementText();
            } else if (name == QLatin1String("comment")) {
                comment = xml.readElementText();
            } else if (name == QLatin1String("translation")) {
                const QString type = xml.attributes().value(QLatin1String("type")).toString();
                entry.finished = type.isEmpty();
                // A plural translation has child elements, on which readElementText() raises an
                // error by default. Its forms are collected one at a time in the numerusform
                // branch.
                if (!entry.numerus)
                    entry.translations.append(xml.readElementText());
            } else if (name == QLatin1String("numerusform")) {
                entry.translations.append(xml.readElementText());
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
            // Only at the end tag are the source, the comment and all plural forms known. A
            // repeated key replaces the earlier entry.
            catalogue.insert(key(context, source, comment), entry);
        }
    }
    if (xml.hasError())
        *error = xml.errorString();
    return catalogue;
}

// The placeholders a text inserts values at: %1 … %99, and %n in a plural.
QStringList placeholders(const QString& text)
{
    // At most two digits belong to a placeholder, so %123 is read as %12, and %0 does not match.
    static const QRegularExpression pattern(QStringLiteral("%(n|[1-9][0-9]?)"));
    QStringList found;
    for (auto it = pattern.globalMatch(text); it.hasNext();)
        found.append(it.next().captured(0));
    // Sorting lets a translation change the word order: "%2 / %1" equals "%1 / %2". With repeats
    // removed, using %1 twice counts the same as once.
    found.sort();
    found.removeDuplicates();
    return found;
}

// Every text of the program, as lupdate finds it in the sources now, and
// what lupdate said about them.
struct ProgramTexts {
    Catalogue catalogue;
    // Standard error of a successful lupdate run, which can warn and still exit with 0.
    QString warnings;
    QString error;
};

// Writes the fresh catalogue into the given folder, which must exist, and reads it back. A failure
// of lupdate or of the parse is reported in the result's error field.
ProgramTexts extractProgramTexts(const QString& folder)
{
    ProgramTexts result;
    const QString lupdate = QLibraryInfo::path(QLibraryInfo::BinariesPath) + QStringLiteral("/lupdate");
    const QString fresh = folder + QStringLiteral("/pomarel_vi.ts");
    QProcess process;
    // The output file is new, so it holds just the texts found now, with nothing carried over from
    // an earlier run.
    process.start(lupdate,
        {QStringLiteral("-silent"), QStringLiteral("-locations"), QStringLiteral("none"),
            QStringLiteral("-extensions"), QStringLiteral("cpp,h"), QStringLiteral("-source-language"),
            QStringLiteral("en"), QStringLiteral("-target-language"), QStringLiteral("vi"),
            test::sourceDir() + QStringLiteral("/src"), QStringLiteral("-ts"), fresh});
    // A lupdate that cannot start, runs past 60 seconds, crashes or exits with another code than 0
    // ends here.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        result.error = QStringLiteral("lupdate failed: ") + process.errorString() + QLatin1Char('\n')
            + QString::fromLocal8Bit(process.readAllStandardError());
        return result;
    }
    result.warnings = QString::fromLocal8Bit(process.readAllStandardError());
    result.catalogue = readCatalogue(fresh, &result.error);
    return result;
}

// The program's texts against the committed Vietnamese catalogue: every
// text has a finished entry under its own context and plural form, with
// the same placeholders as the English text.
TEST(LanguageLoaderTest, EveryProgramTextHasAFinishedVietnameseEntry)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const ProgramTexts program = extractProgramTexts(folder.path());
    ASSERT_TRUE(program.error.isEmpty()) << program.error.toStdString();
    // Guards against an empty pass: with hardly any texts extracted, the loop below would find
    // nothing missing.
    ASSERT_GT(program.catalogue.size(), 100) << "lupdate found almost no texts";

    // A tr() in a class without its own translation context is looked up
    // under its base class's name at run time, never under the name lupdate
    // files it under: that text would stay English whatever the catalogue
    // holds.
    QStringList contextFaults;
    for (const QString& line : program.warnings.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("lacks Q_OBJECT")))
            contextFaults.append(line.trimmed());
    }
    EXPECT_TRUE(contextFaults.isEmpty()) << "texts whose translation context does not match:\n"
                                         << contextFaults.join(QLatin1Char('\n')).toStdString();

    QString error;
    const Catalogue vietnamese
        = readCatalogue(test::sourceDir() + QStringLiteral("/translations/pomarel_vi.ts"), &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();

    QStringList missing;
    QStringList wrong;
    // Walks the program's texts rather than the catalogue's, so a leftover entry in the committed
    // file is not reported.
    for (auto it = program.catalogue.cbegin(); it != program.catalogue.cend(); ++it) {
        const QString source = it.key().section(QLatin1Char('\x1f'), 1, 1);
        const auto found = vietnamese.constFind(it.key());
        // The test against cend() must come first, because the others read through the iterator.
        if (found == vietnamese.cend() || !found->finished || found->numerus != it->numerus
            || found->translations.isEmpty()) {
            missing.append(describe(it.key()));
            continue;
        }
        for (const QString& translation : found->translations) {
            // One blank plural form is enough to report the text, and the break keeps it to one
            // line in the list.
            if (translation.trimmed().isEmpty()) {
                missing.append(describe(it.key()));
                break;
            }
            // For a source with %1 and %2, a translation that uses only %1 is reported here.
            if (placeholders(translation) != placeholders(source)) {
                wrong.append(describe(it.key()) + QStringLiteral(" -> \"") + translation + QLatin1Char('"'));
                break;
            }
        }
    }
    // Both lists are checked with EXPECT, so a single run shows the wrong and the missing texts.
    EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " translations insert other values than their text:\n"
                                 << wrong.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(missing.isEmpty()) << missing.size()
                                   << " texts have no finished Vietnamese entry (run scripts/update-translations, "
                                      "then translate them in translations/pomarel_vi.ts):\n"
                                   << missing.join(QLatin1Char('\n')).toStdString();
}

class LanguageLoaderStored : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so Vietnamese does not leak into the next test.
    void TearDown() override { LanguageLoader::install(AppLanguage::english); }

    // Opens the settings on first use; a test that only calls install() needs none.
    QSettings& defaults()
    {
        if (!m_defaults)
            m_defaults = std::make_unique<QSettings>(m_home.file(QStringLiteral("settings.conf")), QSettings::IniFormat);
        return *m_defaults;
    }

    // Declared before m_defaults: members are destroyed in reverse order, so the settings do their
    // last sync while the home still exists.
    test::TempHome m_home;
    std::unique_ptr<QSettings> m_defaults;
};

// A text known to every build of the catalogue: the general page's note.
QString restartNote()
{
    // translate() hands back its source text when no translator has an entry, which is how the
    // tests recognise English.
    return QCoreApplication::translate("pomarel::GeneralSettingsPage", "Restart Pomarel to apply the new language.");
}

TEST_F(LanguageLoaderStored, TheStoredLanguageDecidesTheTexts)
{
    struct Case {
        const char* name;
        QVariant stored; // invalid: nothing stored
        AppLanguage expected;
    };
    // Only the exact code vi selects Vietnamese; the region form, an unknown code and a number
    // fall back to English.
    const QList<Case> cases {
        {"nothing stored", QVariant(), AppLanguage::english},
        {"English", QStringLiteral("en"), AppLanguage::english},
        {"Vietnamese", QStringLiteral("vi"), AppLanguage::vietnamese},
        {"a language the program lacks", QStringLiteral("fr"), AppLanguage::english},
        {"a region form", QStringLiteral("vi_VN"), AppLanguage::english},
        {"not a text", 3, AppLanguage::english},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one settings object, so the value of the case before has to go.
        defaults().clear();
        if (c.stored.isValid())
            defaults().setValue(QStringLiteral("appLanguage"), c.stored);
        EXPECT_EQ(LanguageLoader::installStored(&defaults()), c.expected);
        // The returned language alone would not show that the texts changed. The fr case follows
        // vi, so a translator left installed would be noticed here.
        const QString note = restartNote();
        if (c.expected == AppLanguage::vietnamese)
            EXPECT_NE(note, QStringLiteral("Restart Pomarel to apply the new language.")) << note.toStdString();
        else
            EXPECT_EQ(note, QStringLiteral("Restart Pomarel to apply the new language."));
    }
}

// Loading another language replaces the texts of the first; it does not
// pile translators up.
TEST_F(LanguageLoaderStored, LoadingAgainReplacesTheTexts)
{
    ASSERT_TRUE(LanguageLoader::install(AppLanguage::vietnamese));
    // If this second install left the first translator in place, removing one for English would
    // still leave Vietnamese texts.
    ASSERT_TRUE(LanguageLoader::install(AppLanguage::vietnamese));
    const QString once = restartNote();
    ASSERT_TRUE(LanguageLoader::install(AppLanguage::english));
    EXPECT_EQ(restartNote(), QStringLiteral("Restart Pomarel to apply the new language."));
    ASSERT_TRUE(LanguageLoader::install(AppLanguage::vietnamese));
    EXPECT_EQ(restartNote(), once);
}

// Dates and numbers follow the language: the history's day labels read in
// Vietnamese under Vietnamese, and in the system's formats again under
// English.
TEST(LanguageLoader, DatesAndNumbersFollowTheLanguage)
{
    const QDateTime day(QDate(2026, 3, 4), QTime(0, 0));
    const Calendar& calendar = Calendar::current();
    const QString english = HistoryDayLabel::full(day, calendar, QLocale::system());
    ASSERT_TRUE(LanguageLoader::install(AppLanguage::vietnamese));
    // This test has no fixture to restore English, so the guard does it even when an assertion
    // returns early.
    const auto back = qScopeGuard([] { LanguageLoader::install(AppLanguage::english); });
    EXPECT_EQ(QLocale().language(), QLocale::Vietnamese);
    const QString vietnamese = HistoryDayLabel::full(day, calendar, QLocale());
    EXPECT_NE(vietnamese, english);
    EXPECT_EQ(vietnamese, HistoryDayLabel::full(day, calendar, QLocale(QLocale::Vietnamese, QLocale::Vietnam)));
    // Vietnamese groups thousands with a point and writes a decimal comma, so 1234.5 becomes
    // 1.234,5.
    EXPECT_EQ(QLocale().toString(1234.5, 'f', 1), QStringLiteral("1.234,5"));
    ASSERT_TRUE(LanguageLoader::install(AppLanguage::english));
    // Choosing English restores the system's locale, not a fixed English one, so the user's own
    // date and number formats return.
    EXPECT_EQ(QLocale(), QLocale::system());
    EXPECT_EQ(HistoryDayLabel::full(day, calendar, QLocale()), english);
}

} // namespace
} // namespace pomarel
