#pragma once

#include <QWidget>

class QLineEdit;

namespace pomarel {

class ThemeLabel;

// A rounded Palette::button well around a borderless text field, in
// Typography::value, inset 8 pt left and right and at least 24 pt high, with
// the placeholder drawn behind the field while the caller shows it (clicks
// go through it to the field).
class SettingsFieldWell : public QWidget {
    Q_OBJECT
public:
    SettingsFieldWell(const QString& placeholder, QLineEdit* field,
        Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter, QWidget* parent = nullptr);

    // A row of `well` taking the width and `button` after it, 8 pt apart
    // (a text field with its Add button).
    static QWidget* withButton(SettingsFieldWell* well, QWidget* button);

    QLineEdit* field() const { return m_field; }
    ThemeLabel* placeholder() const { return m_placeholder; }
    void setShowsPlaceholder(bool shows);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyColors();
    QLineEdit* m_field;
    ThemeLabel* m_placeholder;
};

} // namespace pomarel
