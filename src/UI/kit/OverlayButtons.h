#pragma once

#include <QWidget>
#include <functional>

namespace pomarel {

class PanelButton;

// The foot of a confirming overlay card: "Cancel" (secondary) and the confirm
// button (destructive) sharing one row equally, 8 pt apart. Escape in the
// card presses Cancel; Return confirms nothing. The confirm button does
// nothing while it is disabled.
class OverlayButtons : public QWidget {
    Q_OBJECT
public:
    OverlayButtons(const QString& confirmTitle, bool isConfirmEnabled, std::function<void()> cancel,
        std::function<void()> confirm, QWidget* parent = nullptr);

    PanelButton* cancelButton() const { return m_cancel; }
    PanelButton* confirmButton() const { return m_confirm; }
    void setConfirmEnabled(bool enabled);

private:
    PanelButton* m_cancel;
    PanelButton* m_confirm;
};

} // namespace pomarel
