#pragma once

#include "Model/PhoneLinkState.h"

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <optional>

class QVBoxLayout;

namespace pomarel {

class MobileBridge;
class PanelButton;
class QrCodeView;
class ThemeLabel;

// The window-modal sheet in which a phone is paired: the pairing code as a
// QR code while the bridge shows one, then the question whether the phone
// that answered is the right one. It keeps no state of its own: every step
// follows the bridge's state, and its buttons only hand the decision to the
// bridge. Esc (or closing the sheet) cancels the pairing; Return pairs on the
// question.
//
// The pairing text carries the one-time pairing secret: it is shown only as
// the QR code, goes to the clipboard only on "Copy Code" (marked as a secret
// for clipboard managers), and leaves the clipboard again once the pairing
// has moved past the code, if the clipboard still holds it.
class PairingSheet : public QDialog {
    Q_OBJECT
public:
    explicit PairingSheet(MobileBridge& bridge, QWidget* parent = nullptr);
    ~PairingSheet() override;

    // The QR code of `text`: 8 × 8 pixels per module, quiet zone included,
    // its size in points equal to its size in pixels; null when it cannot be
    // made.
    static QImage qrImage(const QString& text);
    static constexpr int qrSide = 220;
    static constexpr int contentWidth = 340;

    // The step on show (for tests).
    QrCodeView* qrView() const { return m_qr; }
    ThemeLabel* heading() const { return m_heading; }
    PanelButton* copyButton() const { return m_copy; }
    PanelButton* cancelButton() const { return m_cancel; }
    PanelButton* pairButton() const { return m_pair; }

    // Closes the sheet without cancelling (the pairing has moved on).
    void dismissQuietly();

public Q_SLOTS:
    // Esc and the window's close: the pairing is cancelled.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void copyCode(const QString& text);
    void forgetCopiedCode();

    MobileBridge& m_bridge;
    PhoneLinkState::Stage m_stage;
    QVBoxLayout* m_layout;
    QPointer<QWidget> m_content;
    QrCodeView* m_qr = nullptr;
    ThemeLabel* m_heading = nullptr;
    PanelButton* m_copy = nullptr;
    PanelButton* m_cancel = nullptr;
    PanelButton* m_pair = nullptr;
    std::optional<QString> m_copied; // the code put on the clipboard
};

} // namespace pomarel
