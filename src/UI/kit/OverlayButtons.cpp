/*
 * Lays out a cancel and a confirm button in one row and forwards their clicks to the callbacks
 * given at construction. Either callback may be empty, and its button then does nothing when
 * clicked.
 */
#include "UI/kit/OverlayButtons.h"

#include "UI/kit/PanelButton.h"

#include <QHBoxLayout>

namespace pomarel {

namespace {
// Padding above and below each label, beyond the style's own.
constexpr qreal labelPadding = 2;
} // namespace

OverlayButtons::OverlayButtons(const QString& confirmTitle, bool isConfirmEnabled, std::function<void()> cancel,
    std::function<void()> confirm, QWidget* parent)
    : QWidget(parent)
    , m_cancel(new PanelButton(tr("Cancel"), {PanelButtonStyle::Kind::secondary, {}, {}}))
    , m_confirm(new PanelButton(confirmTitle, {PanelButtonStyle::Kind::destructive, {}, {}}))
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The buttons are created without a parent; adding them to the row's layout makes this widget
    // their owner. The equal stretch of 1 shares the width evenly, whatever the titles' lengths.
    for (PanelButton* button : {m_cancel, m_confirm}) {
        button->setFillsWidth(true, labelPadding);
        row->addWidget(button, 1, Qt::AlignVCenter);
    }
    // A disabled QAbstractButton ignores both the mouse and click(), so the callback needs no
    // check of its own.
    m_confirm->setEnabled(isConfirmEnabled);
    connect(m_cancel, &PanelButton::clicked, this, [cancel = std::move(cancel)] {
        if (cancel)
            cancel();
    });
    connect(m_confirm, &PanelButton::clicked, this, [confirm = std::move(confirm)] {
        if (confirm)
            confirm();
    });
}

void OverlayButtons::setConfirmEnabled(bool enabled)
{
    m_confirm->setEnabled(enabled);
}

} // namespace pomarel
