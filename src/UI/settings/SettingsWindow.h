#pragma once

#include "Model/SettingsTab.h"
#include "UI/settings/SettingsNavigation.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace pomarel {

class PhoneHeadlineSource;
class SettingsRail;

// The settings window's content, 673 × 660: the rail of sections, a hairline,
// and the selected section's page, made afresh on every switch (so what was
// typed on a page is dropped when leaving it) and faded in unless motion is
// reduced. Ctrl+1 … Ctrl+7 pick a section and focus the rail wherever the
// focus is; Ctrl+W closes the window. Pages inside switch sections through
// SettingsNavigation.
class SettingsWindow : public QWidget, public SettingsNavigation {
    Q_OBJECT
public:
    using PageFactory = std::function<QWidget*(SettingsTab)>;
    SettingsWindow(PageFactory pages, PhoneHeadlineSource* phone, QWidget* parent = nullptr);

    SettingsTab tab() const { return m_tab; }
    void selectTab(SettingsTab tab) override;
    QWidget* page() const { return m_page; }
    SettingsRail* rail() const { return m_rail; }

    static constexpr QSize contentSize {673, 660};

protected:
    void paintEvent(QPaintEvent* event) override;
    // An Escape that nothing in the window took closes it.
    void keyPressEvent(QKeyEvent* event) override;
    // Tab goes through the window's controls as they are seen.
    bool focusNextPrevChild(bool next) override;

private:
    void showPage();
    PageFactory m_pages;
    SettingsTab m_tab = SettingsTab::general;
    SettingsRail* m_rail;
    QVBoxLayout* m_pageArea;
    QPointer<QWidget> m_page;
};

} // namespace pomarel
