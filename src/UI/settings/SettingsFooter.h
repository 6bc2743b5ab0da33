#pragma once

#include <QWidget>
#include <optional>

namespace pomarel {

class InfoButton;
class ThemeLabel;

// The small muted text under a settings group, with an info button after it
// when there is more to explain.
class SettingsFooter : public QWidget {
    Q_OBJECT
public:
    SettingsFooter(const QString& text, std::optional<QString> info, const QString& topic, QWidget* parent = nullptr);
    ThemeLabel* text() const { return m_text; }
    InfoButton* info() const { return m_info; }

private:
    ThemeLabel* m_text;
    InfoButton* m_info = nullptr;
};

} // namespace pomarel
