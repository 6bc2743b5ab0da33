#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

namespace pomarel {

// Tells the panel when the window it is shown in becomes visible and when it
// stops being visible (hidden, closed). A window merely covered by others
// stays visible and reports nothing. With `makesKeyOnShow` (the attached
// panel) the window is made the active one once it is shown, so typing goes
// to the panel, and its hiding is reported to PanelStatusButton::panelDidClose().
// onShow and onHide alternate strictly, starting with onShow.
class PanelWindowEvents : public QObject {
    Q_OBJECT
public:
    PanelWindowEvents(QWidget* view, bool makesKeyOnShow, std::function<void()> onShow, std::function<void()> onHide);

    bool wasVisible() const { return m_wasVisible; }
    // Calls neither callback any more. The view calls this from its
    // destructor: a view that is its own window is closed only by QWidget's
    // destructor, after the view's own part is gone.
    void forgetCallbacks();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(QWidget* window);
    void visibilityMayHaveChanged(bool closing);

    QPointer<QWidget> m_view;
    QPointer<QWidget> m_window;
    bool m_makesKeyOnShow;
    std::function<void()> m_onShow;
    std::function<void()> m_onHide;
    bool m_wasVisible = false;
};

} // namespace pomarel
