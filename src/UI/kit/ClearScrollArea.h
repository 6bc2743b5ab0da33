#pragma once

#include <QScrollArea>

class QScrollBar;

namespace pomarel {

// A vertical scroll area that draws nothing of its own (no frame, no
// background), so what it holds sits on the surface beneath it; its content
// follows its width.
class ClearScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit ClearScrollArea(QWidget* parent = nullptr);
    // Holds `content`, which is drawn without a background of its own.
    void setContent(QWidget* content);
    // The thin grey handle on no track, without arrow buttons, that reads on
    // both appearances.
    static void styleScrollBar(QScrollBar* bar);

protected:
    bool event(QEvent* event) override;
};

} // namespace pomarel
