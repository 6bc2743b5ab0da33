#pragma once

#include <QWidget>
#include <optional>

class QVBoxLayout;

namespace pomarel {

class SettingsCard;
class ThemeLabel;

// A titled group of a settings page: an upper-case section label (and a
// small trailing note) above a card of rows, and an optional footer below.
class SettingsGroup : public QWidget {
    Q_OBJECT
public:
    explicit SettingsGroup(std::optional<QString> label = std::nullopt, std::optional<QString> trailing = std::nullopt,
        QWidget* parent = nullptr);

    // Rows go into the card, one under the other.
    void addRow(QWidget* row);
    void setFooter(QWidget* footer);
    // The small note at the header's end (only with a label); empty hides it.
    void setTrailing(const QString& text);
    QString trailing() const;
    SettingsCard* card() const { return m_card; }
    QWidget* header() const { return m_header; }
    QWidget* footer() const { return m_footer; }

private:
    QVBoxLayout* m_layout;
    QWidget* m_header = nullptr;
    ThemeLabel* m_trailing = nullptr;
    SettingsCard* m_card;
    QVBoxLayout* m_rows;
    QWidget* m_footer = nullptr;
};

} // namespace pomarel
