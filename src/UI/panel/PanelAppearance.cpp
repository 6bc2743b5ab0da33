/*
 * Passes the desktop's preferences and the user's setting on to the shared theme. A change signal
 * from either source leads to the same full pass, which reads all values afresh, so it can run at
 * any time and in any order.
 */
#include "UI/panel/PanelAppearance.h"

#include "Platform/DesktopAppearance.h"
#include "Services/Settings/AppSettings.h"
#include "UI/kit/Theme.h"

namespace pomarel {

PanelAppearance::PanelAppearance(DesktopAppearance& desktop, AppSettings& settings, QObject* parent)
    : QObject(parent)
    , m_desktop(&desktop)
    , m_settings(&settings)
{
    connect(&desktop, &DesktopAppearance::colorSchemeChanged, this, &PanelAppearance::apply);
    connect(&desktop, &DesktopAppearance::reduceMotionChanged, this, &PanelAppearance::apply);
    connect(&settings, &AppSettings::appearanceChanged, this, &PanelAppearance::apply);
    // The signals report only later changes, so the current values are applied here.
    apply();
}

void PanelAppearance::apply()
{
    // Either object may be destroyed before this one; the theme then keeps its last values.
    if (!m_desktop || !m_settings)
        return;
    Theme& theme = Theme::instance();
    switch (m_desktop->colorScheme()) {
    case DesktopAppearance::Scheme::dark:
        theme.setDesktopScheme(ColorScheme::dark);
        break;
    case DesktopAppearance::Scheme::light:
        theme.setDesktopScheme(ColorScheme::light);
        break;
    case DesktopAppearance::Scheme::noPreference:
        theme.setDesktopScheme(std::nullopt);
        break;
    }
    switch (m_settings->appearance()) {
    case AppAppearance::system:
        // An empty user scheme means no choice of its own, leaving the desktop's scheme set above
        // to count.
        theme.setUserScheme(std::nullopt);
        break;
    case AppAppearance::light:
        theme.setUserScheme(ColorScheme::light);
        break;
    case AppAppearance::dark:
        theme.setUserScheme(ColorScheme::dark);
        break;
    }
    theme.setReduceMotion(m_desktop->reduceMotion());
}

} // namespace pomarel
