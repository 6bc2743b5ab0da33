#pragma once

#include <QWidget>

namespace pomarel {

class QuietButton;
class ThemeLabel;

// A numeric stepper for a settings row: minus, the caller's text of the value
// (at least 44 pt wide) and plus on a rounded Palette::button pill. A step
// moves the value by `step`, held inside the range, and reports it; the owner
// stores it and sets the value and its text back. Minus is disabled at or
// below the lower bound, plus at or above the upper one. With keyboard focus
// Up/Right and Down/Left step; assistive technologies see one adjustable
// element named `title` whose value is the text.
class SettingsStepper : public QWidget {
    Q_OBJECT
public:
    SettingsStepper(const QString& title, double lower, double upper, double step, QWidget* parent = nullptr);

    double value() const { return m_value; }
    // The owner's value and its text ("30 s").
    void setValue(double value, const QString& text);
    QString text() const;

    // The stepped value, written as a click writes it.
    void increment();
    void decrement();

    QuietButton* minusButton() const { return m_minus; }
    QuietButton* plusButton() const { return m_plus; }

Q_SIGNALS:
    void stepped(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void stepBy(double delta);
    void updateButtons();
    double m_lower;
    double m_upper;
    double m_step;
    double m_value;
    QuietButton* m_minus;
    ThemeLabel* m_text;
    QuietButton* m_plus;
};

} // namespace pomarel
