#pragma once

#include "Services/Settings/AppSettings.h"

#include <QSettings>

namespace pomarel::LanguageLoader {

// Puts the texts of the language stored in `defaults` ("appLanguage") into
// the application; call it once at start, after the application object
// exists and before any window or text is made. Nothing stored gives
// English; a stored value that is not a language of the program gives
// English too, with a log line. Returns the language now in effect.
AppLanguage installStored(QSettings* defaults);

// Puts the texts of `language` into the application, replacing any loaded
// before: the program's own catalogue, and Qt's catalogue of that language
// for its standard texts when the system has one, and the language's formats
// of dates and numbers as the default locale (the system's under English).
// English, the language the texts are written in, needs no catalogue. False (and English texts) when the
// program's catalogue cannot be read.
bool install(AppLanguage language);

} // namespace pomarel::LanguageLoader
