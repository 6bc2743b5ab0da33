#pragma once

#include <QWidget>

class QVariantAnimation;

namespace pomarel {

// The small indeterminate progress spinner of list rows (a stop or a docker
// command under way): a ring of fading ticks, at least 22 pt wide. Under
// Reduce Motion it stands still. Spoken as its label.
class MiniSpinner : public QWidget {
    Q_OBJECT
public:
    explicit MiniSpinner(const QString& label, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {22, 22}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* m_turn;
    int m_step = 0;
};

} // namespace pomarel
