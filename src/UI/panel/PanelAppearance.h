#pragma once

#include <QObject>
#include <QPointer>

namespace pomarel {

class AppSettings;
class DesktopAppearance;

// Keeps the theme on the user's choice of look (the appearance setting) and,
// while that choice is to follow the system, on the desktop's colour scheme;
// and on the desktop's reduce-motion preference. Every window of the program
// switches at once, without a restart. Main thread only.
class PanelAppearance : public QObject {
    Q_OBJECT
public:
    PanelAppearance(DesktopAppearance& desktop, AppSettings& settings, QObject* parent = nullptr);

    // Applies the desktop's preferences and the setting to the theme now.
    void apply();

private:
    QPointer<DesktopAppearance> m_desktop;
    QPointer<AppSettings> m_settings;
};

} // namespace pomarel
