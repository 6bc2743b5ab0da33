#pragma once

#include <QWidget>

class QScrollArea;

namespace pomarel {

// The soft fade laid over the bottom 24 pt of a scrolling list, from clear to
// Palette::panel, so rows that go on below fade into the panel instead of
// being cut off. It follows the scroll area's size, takes no clicks or
// scrolling, and is hidden from assistive technology.
class ScrollFade : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 24;
    explicit ScrollFade(QScrollArea* area);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    QScrollArea* m_area;
};

} // namespace pomarel
