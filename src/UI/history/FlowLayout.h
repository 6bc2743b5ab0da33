#pragma once

#include <QLayout>
#include <QList>
#include <QRect>

namespace pomarel {

// Lays its items out in lines: each at its ideal size, `spacing` apart, a new
// line (`lineSpacing` below the tallest item of the last) when the next item
// would pass the right edge. An item wider than the whole width sits alone on
// its line, narrowed to it.
class FlowLayout : public QLayout {
    Q_OBJECT
public:
    FlowLayout(qreal spacing, qreal lineSpacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    struct Arrangement {
        QList<QRectF> frames; // in item order
        QSizeF size; // what the items take
    };
    // The arrangement of items of the given ideal sizes in `width` (infinite
    // for one line).
    static Arrangement arrange(qreal width, const QList<QSizeF>& sizes, qreal spacing, qreal lineSpacing);

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return {}; }

private:
    QList<QSizeF> idealSizes() const;
    QList<QLayoutItem*> m_items;
    qreal m_spacing;
    qreal m_lineSpacing;
};

} // namespace pomarel
