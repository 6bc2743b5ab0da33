#pragma once

#include <QWidget>
#include <optional>

namespace pomarel {

class KeyCap;
class ThemeLabel;

// A key cap with an optional word after it, 4 pt apart. The word takes the
// surrounding view's font and colour. One accessibility element.
class KeyHint : public QWidget {
    Q_OBJECT
public:
    KeyHint(const QString& key, std::optional<QString> label, QWidget* parent = nullptr);
    KeyCap* cap() const { return m_cap; }
    ThemeLabel* label() const { return m_label; }

private:
    KeyCap* m_cap;
    ThemeLabel* m_label = nullptr;
};

} // namespace pomarel
