#pragma once

#include <QWidget>

class QLabel;

namespace pomarel {

class ThemeLabel;

// The body of an info popover, 280 pt wide: the topic as a heading (when
// asked) and the explanatory text, selectable, wrapped over as many lines as
// it needs, in the body font or the monospaced one.
class InfoPopoverContent : public QWidget {
    Q_OBJECT
public:
    InfoPopoverContent(const QString& topic, bool showsTitle, bool monospaced, const QString& text,
        QWidget* parent = nullptr);

    ThemeLabel* heading() const { return m_heading; }
    QLabel* body() const { return m_body; }

    static constexpr int width = 280;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyColors();
    ThemeLabel* m_heading = nullptr;
    QLabel* m_body;
};

} // namespace pomarel
