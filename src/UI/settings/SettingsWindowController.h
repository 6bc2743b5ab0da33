#pragma once

#include "UI/settings/PhoneHeadlineSource.h"
#include "UI/settings/SettingsWindow.h"

#include <QObject>
#include <QPointer>

namespace pomarel {

// Owns the one settings window: `show` makes it or brings the open one to the
// front, several times over the next second (a window manager may refuse a
// program that is not in front the first time). Main thread only.
class SettingsWindowController : public QObject {
    Q_OBJECT
public:
    SettingsWindowController(SettingsWindow::PageFactory pages, PhoneHeadlineSource* phone, QObject* parent = nullptr);
    ~SettingsWindowController() override;

    void show();
    SettingsWindow* window() const { return m_window; }

private:
    void front();
    SettingsWindow::PageFactory m_pages;
    QPointer<PhoneHeadlineSource> m_phone;
    QPointer<SettingsWindow> m_window;
};

} // namespace pomarel
