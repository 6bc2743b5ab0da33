#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <functional>
#include <optional>

class QWidget;

namespace pomarel {

// Keeps the attached panel's window hanging 2 pt under the tray icon (or
// standing 2 pt above it when the tray sits at the bottom of the screen),
// whatever its size: when its content grows or shrinks, or it is moved or
// changes screen, it is put back; its horizontal position stays.
class PanelWindowAnchor : public QObject {
    Q_OBJECT
public:
    static constexpr int gap = 2;

    // `icon` gives the tray icon's geometry (empty when unknown).
    PanelWindowAnchor(QWidget* view, std::function<QRect()> icon);

    // Where the window's top-left corner belongs, or none when it is in place
    // (within half a point) or the icon is unknown. `available` is the free
    // area of the icon's screen.
    static std::optional<QPoint> placement(const QRect& frame, const QRect& icon, const QRect& available);

    void placeUnderIcon();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_view;
    QPointer<QWidget> m_window;
    std::function<QRect()> m_icon;
};

} // namespace pomarel
