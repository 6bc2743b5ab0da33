#pragma once

#include <QWidget>

class QPlainTextEdit;

namespace pomarel {

// A block of text to read or copy (a hook snippet): selectable monospaced
// text in Palette::ink2 on a rounded Palette::panel fill, scrolling once it is
// taller than 140 points. Its colours follow the appearance where it is
// drawn, switched whenever that changes.
class SnippetBox : public QWidget {
    Q_OBJECT
public:
    explicit SnippetBox(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    QPlainTextEdit* editor() const { return m_editor; }

    static constexpr int maximumHeight = 140;
    static constexpr int padding = 6;
    static constexpr qreal cornerRadius = 6;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Sets the text and scroll bar colours for the appearance in effect here.
    void recolour();

    QPlainTextEdit* m_editor;
};

} // namespace pomarel
