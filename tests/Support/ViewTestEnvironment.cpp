/*
 * Locale, time zone and theme are set for the whole process, so they stay in force after the test
 * that set them. Sheets get their appearance per window instead, through the theme.
 */
#include "Support/ViewTestEnvironment.h"

#include <QLocale>
#include <QPainter>
#include <QWidget>
#include <ctime>

namespace pomarel::test {

namespace {

class Sheet : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        // The colour is looked up at each paint for this very widget, so it follows the scheme set
        // on the sheet.
        QPainter p(this);
        p.fillRect(rect(), Palette::panel.resolve(this));
    }
};

} // namespace

void fixViewEnvironment(bool reduceMotion)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    qputenv("TZ", "America/New_York");
    // Makes the C library take up the changed TZ.
    tzset();
    Theme::instance().setUserScheme(std::nullopt);
    Theme::instance().setReduceMotion(reduceMotion);
}

// The sheet has no parent, so the caller has to delete it.
QWidget* makeSheet(ColorScheme scheme)
{
    auto* sheet = new Sheet;
    Theme::setWindowScheme(sheet, scheme);
    return sheet;
}

const char* schemeName(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? "dark" : "light";
}

} // namespace pomarel::test
