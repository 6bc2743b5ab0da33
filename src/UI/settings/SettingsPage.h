#pragma once

#include "Model/SettingsHeadline.h"
#include "Model/SettingsTab.h"

#include <QWidget>
#include <optional>

class QVBoxLayout;

namespace pomarel {

class ClearScrollArea;
class SettingsHeadlineText;
class ThemeLabel;

// The frame of one settings page: a vertical scroll area holding the section's
// title (Typography::title), its status headline when it has one, and the
// page's groups 16 pt apart, inset 20 pt left and right, 12 pt at the top and
// 20 pt at the bottom.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(SettingsTab tab, std::optional<SettingsHeadline> headline = std::nullopt,
        QWidget* parent = nullptr);

    SettingsTab tab() const { return m_tab; }
    void setHeadline(std::optional<SettingsHeadline> headline);
    // Adds a group or any other view under the previous one.
    void addContent(QWidget* content);

    ThemeLabel* title() const { return m_title; }
    SettingsHeadlineText* headline() const { return m_headline; }
    ClearScrollArea* scrollArea() const { return m_scroll; }

private:
    SettingsTab m_tab;
    ClearScrollArea* m_scroll;
    QVBoxLayout* m_content;
    ThemeLabel* m_title;
    SettingsHeadlineText* m_headline;
};

} // namespace pomarel
