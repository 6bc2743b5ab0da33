#pragma once

#include <QImage>
#include <QWidget>

namespace pomarel {

// A QR code image stretched to a fixed square without smoothing, so its
// modules keep sharp edges at any size. Spoken as its label.
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    QrCodeView(QImage image, int side, const QString& label, QWidget* parent = nullptr);
    const QImage& image() const { return m_image; }
    QSize sizeHint() const override { return {m_side, m_side}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    int m_side;
};

} // namespace pomarel
