#include "UI/kit/ConfirmOverlay.h"

#include "UI/kit/ClearScrollArea.h"
#include "UI/kit/OverlayButtons.h"
#include "UI/kit/OverlayTitle.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

namespace pomarel {

namespace {
// The width of the card's column: the card less its padding.
constexpr int columnWidth = int(ConfirmOverlay::cardWidth) - 2 * 16;

// The message's scroll area: as tall as the message, at most 260 pt.
class MessageArea : public ClearScrollArea {
public:
    explicit MessageArea(ThemeLabel* message)
        : m_message(message)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setContent(message);
        fitHeight();
    }

    void fitHeight()
    {
        const int full = m_message->heightForWidth(columnWidth);
        if (full <= ConfirmOverlay::messageMaxHeight) {
            setFixedHeight(full);
            return;
        }
        setFixedHeight(ConfirmOverlay::messageMaxHeight);
    }

private:
    ThemeLabel* m_message;
};
} // namespace

ConfirmOverlay::ConfirmOverlay(Confirmation confirmation, std::function<void()> dismiss, QWidget* parent)
    : OverlayCard(cardWidth, false, std::move(dismiss), parent)
    , m_confirmation(std::move(confirmation))
    , m_title(new OverlayTitle(m_confirmation.title))
    , m_message(new ThemeLabel({}, Typography::body(), Palette::ink2))
{
    m_message->setWrapping(true);
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_message->setText(m_confirmation.message);
    m_messageArea = new MessageArea(m_message);
    m_buttons = new OverlayButtons(
        tr("Stop"), true, [this] { this->dismiss(); }, [this] { confirm(); });
    addContent(m_title);
    addContent(m_messageArea);
    addContent(m_buttons);
}

void ConfirmOverlay::confirm()
{
    if (m_confirmed || isDismissed())
        return;
    m_confirmed = true;
    // The card goes first; the action starts from the event loop, after the
    // panel has let go of this confirmation, and nothing waits for it.
    dismiss();
    if (auto action = m_confirmation.action)
        QMetaObject::invokeMethod(qApp, std::move(action), Qt::QueuedConnection);
}

} // namespace pomarel
