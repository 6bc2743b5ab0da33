#pragma once

#include <QAbstractButton>

namespace pomarel {

// A button drawn as its label alone, without chrome: any view (a text, a key
// cap, a symbol) that takes the button's clicks. The label keeps its own
// look; the help text is the tooltip and the name spoken for the button. Tab
// reaches it and Space and Return press it (ReturnPress); a focus the keyboard gave it is ringed.
class LabelButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit LabelButton(QWidget* label, QWidget* parent = nullptr);

    QWidget* label() const { return m_label; }
    void setHelp(const QString& help);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* m_label;
};

} // namespace pomarel
