#pragma once

#include <QScrollArea>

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
};

} // namespace pomarel
