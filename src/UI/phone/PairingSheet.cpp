/*
 * Draws one pairing step at a time: each stateChanged of the bridge runs rebuild(), which replaces
 * the whole content by stage. Buttons only call the bridge and don't close the sheet; that is left
 * to the owner, which calls dismissQuietly() once the stage has moved on. Esc goes through
 * reject(), which cancels the pairing first. A copied code is remembered in m_copied until the
 * stage changes or the sheet goes, and then taken off the clipboard.
 */
#include "UI/phone/PairingSheet.h"

#include "Platform/QrCode.h"
#include "Services/Phone/MobileBridge.h"
#include "UI/kit/MiniSpinner.h"
#include "UI/kit/SecretClipboard.h"
#include "UI/kit/SymbolView.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/kit/PanelButton.h"
#include "UI/phone/QrCodeView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace pomarel {

namespace {

ThemeLabel* text(const QString& value, const QFont& font, const DynamicColor& color)
{
    auto* label = new ThemeLabel(value, font, color);
    label->setWrapping(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

// Made without a parent: the caller has to put it into another layout with addLayout(), which
// takes ownership.
QHBoxLayout* row(int spacing)
{
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    return layout;
}

} // namespace

PairingSheet::PairingSheet(MobileBridge& bridge, QWidget* parent)
    : QDialog(parent)
    , m_bridge(bridge)
    , m_stage(bridge.state().stage)
    , m_layout(new QVBoxLayout(this))
{
    // Set before setModal(true), which picks application modality only where no modality was
    // chosen. The other way round, the choice would pass through blocking every window.
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Pair Phone"));
    setModal(true);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // Keeps the dialog at its layout's size hint, so it grows or shrinks with each step and can't
    // be resized by hand.
    m_layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(&m_bridge, &MobileBridge::stateChanged, this, &PairingSheet::rebuild);
    rebuild();
}

PairingSheet::~PairingSheet()
{
    // Covers the ways out that skip dismissQuietly(), such as Esc or the window being deleted. If
    // the code was already forgotten, this does nothing.
    forgetCopiedCode();
}

QImage PairingSheet::qrImage(const QString& text)
{
    return QrCode::image(text.toUtf8(), 8);
}

void PairingSheet::rebuild()
{
    const PhoneLinkState state = m_bridge.state();
    m_stage = state.stage;
    // Runs on every state change, so the code leaves the clipboard as soon as the phone has
    // answered, not only when the sheet closes.
    if (m_stage != PhoneLinkState::Stage::showingCode)
        forgetCopiedCode();
    // The old step goes later: the click that changed the state may still be
    // under way in one of its buttons.
    if (m_content) {
        m_layout->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    // Each step makes only some of these; clearing them all keeps the accessors from returning
    // widgets of the step before.
    m_qr = nullptr;
    m_heading = nullptr;
    m_copy = m_cancel = m_pair = nullptr;

    auto* content = new QWidget;
    content->setFixedWidth(contentWidth);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(16);
    stack->setAlignment(Qt::AlignHCenter);

    switch (m_stage) {
    case PhoneLinkState::Stage::showingCode: {
        const QString code = state.pairingText;
        m_heading = text(tr("Scan with the Pomarel app on your phone"), Typography::heading(), Palette::ink);
        stack->addWidget(m_heading);
        const QImage image = qrImage(code);
        // If no image can be made, the step goes without the QR code, and "Copy Code" remains as
        // the way to pass it on.
        if (!image.isNull()) {
            m_qr = new QrCodeView(image, qrSide, tr("Pairing QR code"));
            stack->addWidget(m_qr, 0, Qt::AlignHCenter);
        }
        stack->addWidget(text(tr("The code works once, for 5 minutes."), Typography::small(), Palette::muted));
        m_copy = new PanelButton(tr("Copy Code"), {PanelButtonStyle::Kind::compact, {}, {}});
        // The code is captured by value, so the button copies the text its own QR code was made
        // from, whatever the bridge's state has become.
        connect(m_copy, &QAbstractButton::clicked, this, [this, code] { copyCode(code); });
        stack->addWidget(m_copy, 0, Qt::AlignHCenter);
        QHBoxLayout* waiting = row(8);
        waiting->addWidget(new MiniSpinner(tr("Waiting for your phone…")));
        auto* waitingText = new ThemeLabel(tr("Waiting for your phone…"), Typography::body(), Palette::muted);
        waitingText->setFixedToIdeal(true);
        waiting->addWidget(waitingText);
        stack->addLayout(waiting);
        m_cancel = new PanelButton(tr("Cancel"), {PanelButtonStyle::Kind::secondary, {}, {}});
        connect(m_cancel, &QAbstractButton::clicked, &m_bridge, &MobileBridge::cancelPairing);
        stack->addWidget(m_cancel, 0, Qt::AlignHCenter);
        break;
    }
    case PhoneLinkState::Stage::confirming: {
        auto* phone = new SymbolView(QStringLiteral("iphone"), Typography::make({40, QFont::Normal, false}), Palette::muted);
        stack->addWidget(phone, 0, Qt::AlignHCenter);
        // The name is the phone's own: shown as written, never as markup.
        m_heading = text(tr("Pair “%1”?").arg(state.phoneName), Typography::heading(), Palette::ink);
        stack->addWidget(m_heading);
        stack->addWidget(text(tr("Only continue if this is the phone you just scanned the code with."),
            Typography::body(), Palette::ink2));
        QHBoxLayout* buttons = row(6);
        m_cancel = new PanelButton(tr("Don't Pair"), {PanelButtonStyle::Kind::secondary, {}, {}});
        connect(m_cancel, &QAbstractButton::clicked, &m_bridge, &MobileBridge::cancelPairing);
        m_pair = new PanelButton(tr("Pair"), {PanelButtonStyle::Kind::primary, {}, {}});
        connect(m_pair, &QAbstractButton::clicked, &m_bridge, &MobileBridge::confirmPairing);
        buttons->addWidget(m_cancel);
        buttons->addWidget(m_pair);
        stack->addLayout(buttons);
        break;
    }
    default:
        // Seen only for the moment in which the sheet closes.
        stack->addWidget(new MiniSpinner(tr("Pairing")), 0, Qt::AlignHCenter);
        break;
    }
    m_content = content;
    m_layout->addWidget(content);
}

void PairingSheet::copyCode(const QString& text)
{
    SecretClipboard::copy(text);
    m_copied = text;
}

void PairingSheet::forgetCopiedCode()
{
    // The exchange empties m_copied before the clipboard is touched, so calling this again is
    // harmless and a code is cleared only once.
    if (const std::optional<QString> copied = std::exchange(m_copied, std::nullopt))
        SecretClipboard::clearIfStill(*copied);
}

void PairingSheet::dismissQuietly()
{
    forgetCopiedCode();
    // Goes straight to done() and so past reject(), which would cancel a pairing that has just
    // succeeded.
    QDialog::done(QDialog::Accepted);
}

void PairingSheet::reject()
{
    // The bridge is told before the dialog closes. If the owner answers the new state with
    // dismissQuietly(), that ends in done() and doesn't come back here.
    m_bridge.cancelPairing();
    QDialog::reject();
}

void PairingSheet::keyPressEvent(QKeyEvent* event)
{
    // Enter on the number pad carries KeypadModifier, so it is accepted along with plain Return.
    // Every other key, and Return outside the question, goes to QDialog, which also turns Esc into
    // reject().
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            && m_stage == PhoneLinkState::Stage::confirming) {
            m_bridge.confirmPairing();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void PairingSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Palette::panel.resolve(this));
}

} // namespace pomarel
