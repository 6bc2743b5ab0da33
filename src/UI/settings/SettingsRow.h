#pragma once

#include "UI/settings/SettingsCardRow.h"

#include <QString>
#include <optional>

namespace pomarel {

class InfoButton;
class ThemeLabel;

// How a settings row is read by assistive technologies.
enum class SettingsRowReading {
    control, // only the control, which carries the row's title as its name
    value, // the title and the shown value together, as one element
    separate, // title, info button and control each on their own
};

// A labelled settings row: the title (Typography::row, wrapping) with an
// optional info button, and the control at the trailing edge, at least 12 pt
// after it. While disabled the title and info button are drawn at 45 %
// opacity; the control shows its own disabled look.
class SettingsRow : public SettingsCardRow {
    Q_OBJECT
public:
    struct Info {
        QString topic;
        QString text;
    };
    SettingsRow(const QString& title, std::optional<Info> info, SettingsRowReading reading, QWidget* control,
        QWidget* parent = nullptr);

    ThemeLabel* title() const { return m_title; }
    InfoButton* info() const { return m_info; }
    QWidget* control() const { return m_control; }
    SettingsRowReading reading() const { return m_reading; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyEnabled();
    ThemeLabel* m_title;
    InfoButton* m_info = nullptr;
    QWidget* m_control;
    SettingsRowReading m_reading;
};

} // namespace pomarel
