#pragma once

#include <QLayout>
#include <QList>

namespace pomarel {

// Views side by side, left to right, that share too little width by
// priority: each view has at least its minimum width, then the views get up
// to their ideal widths, highest priority first, so a view of lower priority
// is cut down to its minimum before one of higher priority gives up
// anything. Width beyond every ideal stays empty at the trailing end. Each
// view is centred vertically.
class PriorityRowLayout : public QLayout {
public:
    explicit PriorityRowLayout(QWidget* parent = nullptr);
    ~PriorityRowLayout() override;

    // Adds `view` after the others, `spacing` points after the one before.
    void addWidget(QWidget* view, int priority, int spacing);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Entry {
        QLayoutItem* item;
        int priority;
        int spacing;
    };
    // The entries that take room (a hidden view takes none).
    QList<Entry> shown() const;
    QSize total(bool minimum) const;

    QList<Entry> m_entries;
};

} // namespace pomarel
