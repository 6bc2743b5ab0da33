/*
 * Switches the application's texts and its default locale together. installStored() turns the
 * saved setting into a language and hands it to install(), which drops the earlier translators,
 * sets the locale and loads the new catalogues. A shared list remembers which translators were
 * added here, so that a later switch removes those and leaves others alone.
 */
#include "Services/Settings/LanguageLoader.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QPointer>
#include <QTranslator>

Q_LOGGING_CATEGORY(lcLanguage, "pomarel.language")

namespace pomarel::LanguageLoader {

namespace {

// The translators this module put into the application, owned by it.
QList<QPointer<QTranslator>>& installed()
{
    static QList<QPointer<QTranslator>> translators;
    return translators;
}

// The guarded pointers turn null if the application object has already deleted its child
// translators, so nothing is deleted twice.
void removeInstalled()
{
    for (const QPointer<QTranslator>& translator : std::as_const(installed())) {
        if (translator) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
    installed().clear();
}

// Only a translator that was both read and installed enters the list; after a failure it is
// deleted at once and the list is unchanged.
bool load(const QString& name, const QString& folder)
{
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(name, folder) || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    installed().append(translator);
    return true;
}

} // namespace

AppLanguage installStored(QSettings* defaults)
{
    const QVariant stored = defaults->value(QString::fromLatin1(appLanguageKey));
    // A value of another type, such as a number, counts as empty text and so cannot match a
    // language by accident.
    const QString raw = stored.typeId() == QMetaType::QString ? stored.toString() : QString();
    const AppLanguage language = parseAppLanguage(raw);
    // Turning the parsed language back into text shows whether parsing fell back: the two differ
    // when the stored text was not recognised. An unset key is not logged.
    if (stored.isValid() && rawValue(language) != raw)
        qCWarning(lcLanguage).noquote() << "the stored language" << stored.toString()
                                        << "is not one Pomarel speaks; using English";
    if (!install(language))
        return AppLanguage::english;
    return language;
}

bool install(AppLanguage language)
{
    removeInstalled();
    // Dates, numbers and percentages follow the language of the texts: the
    // system's own formats under English, Vietnamese ones under Vietnamese.
    QLocale::setDefault(language == AppLanguage::vietnamese ? QLocale(QLocale::Vietnamese, QLocale::Vietnam)
                                                            : QLocale::system());
    if (language == AppLanguage::english)
        return true;
    const QString code = rawValue(language);
    if (!load(QStringLiteral("pomarel_") + code, QStringLiteral(":/i18n"))) {
        qCWarning(lcLanguage).noquote() << "the catalogue of the language" << code
                                        << "cannot be read; texts stay in English";
        // The locale was already switched above, so it is put back to match the English texts that
        // remain.
        QLocale::setDefault(QLocale::system());
        return false;
    }
    // Qt's own texts (standard buttons, the file dialog); Debian ships these
    // for some languages only.
    load(QStringLiteral("qtbase_") + code, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    return true;
}

} // namespace pomarel::LanguageLoader
