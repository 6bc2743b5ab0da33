#pragma once

#include "UI/settings/PhoneHeadlineSource.h"
#include "UI/settings/SettingsWindow.h"

#include <QObject>
#include <QPointer>
#include <functional>

class QScreen;

namespace pomarel {

// Owns the one settings window: `show` makes it or brings the open one to the
// front, several times over the next second (a window manager may refuse a
// program that is not in front the first time). Main thread only.
class SettingsWindowController : public QObject {
    Q_OBJECT
public:
    SettingsWindowController(SettingsWindow::PageFactory pages, PhoneHeadlineSource* phone, QObject* parent = nullptr);
    ~SettingsWindowController() override;

    // A window made now opens wholly on `screen` (the screen the panel is on;
    // the window's own when null).
    void show(QScreen* screen = nullptr);
    // Runs for each window made, before it shows (the application follows
    // the account on its rail there).
    void setWindowMade(std::function<void(SettingsWindow*)> made) { m_made = std::move(made); }
    SettingsWindow* window() const { return m_window; }

private:
    void front();
    SettingsWindow::PageFactory m_pages;
    std::function<void(SettingsWindow*)> m_made;
    QPointer<PhoneHeadlineSource> m_phone;
    QPointer<SettingsWindow> m_window;
};

} // namespace pomarel
