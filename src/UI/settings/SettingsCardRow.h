#pragma once

#include <QWidget>

class QHBoxLayout;

namespace pomarel {

// One row of a settings card: its content inset 12 pt left and right and
// 6 pt top and bottom, at least 36 pt high, under a Palette::raised separator
// that starts 12 pt from the leading edge. The first row of a card shows no
// separator (it would lie on the card's edge).
class SettingsCardRow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsCardRow(QWidget* content = nullptr, QWidget* parent = nullptr);
    QHBoxLayout* rowLayout() const { return m_layout; }
    // Whether the separator is drawn: every row but the first of its card.
    bool showsSeparator() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QHBoxLayout* m_layout;
};

} // namespace pomarel
