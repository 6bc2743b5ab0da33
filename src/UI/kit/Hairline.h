#pragma once

#include <QWidget>

namespace pomarel {

// A 1 pt Palette::raised separator as wide as its container.
class Hairline : public QWidget {
    Q_OBJECT
public:
    explicit Hairline(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace pomarel
