#pragma once

#include <QWidget>
#include <optional>

namespace pomarel {

class ThemeLabel;

// What a list shows when it has nothing to show: a large faint symbol, a
// title and an optional message that wraps, centred, inset 16 pt, at most
// 340 pt wide. One accessibility element.
class PanelEmptyState : public QWidget {
    Q_OBJECT
public:
    PanelEmptyState(const QString& symbol, const QString& title, std::optional<QString> message = std::nullopt,
        QWidget* parent = nullptr);
    ThemeLabel* title() const { return m_title; }
    ThemeLabel* message() const { return m_message; }

private:
    ThemeLabel* m_title;
    ThemeLabel* m_message = nullptr;
};

} // namespace pomarel
