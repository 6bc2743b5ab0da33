/*
 * A button that records a keyboard shortcut. A click starts recording, which puts an event filter
 * on the whole application; key presses then go to handle, which turns them into a combination
 * through comboFor and emits refused or recorded. A second click, Escape, hiding the button or
 * closing a window ends it. The filter is installed exactly while m_recording is true, so start
 * and stop must change both together.
 */
#include "UI/settings/HotKeyRecorder.h"

#include "Platform/X11KeyGrabs.h"
#include "Services/Settings/HotKey.h"
#include "UI/kit/Theme.h"

#include <QApplication>
#include <QKeyEvent>

namespace pomarel {

namespace {

// X11 numbers the function keys in a row from here, so F5 is 0xffbe + 4 = 0xffc2.
constexpr quint32 kFirstFunctionKeySym = 0xffbe; // F1

} // namespace

HotKeyRecorder::HotKeyRecorder(const QString& title, const HotKeyCombo& combo, QWidget* parent)
    : PanelButton(combo.display(), {PanelButtonStyle::Kind::secondary, {}, {}}, parent)
    , m_title(title)
    , m_combo(combo)
{
    setAccessibleName(title);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_recording)
            stop();
        else
            start();
    });
    refreshLabel();
}

HotKeyRecorder::~HotKeyRecorder()
{
    stop();
}

void HotKeyRecorder::setCombo(const HotKeyCombo& combo)
{
    m_combo = combo;
    refreshLabel();
}

void HotKeyRecorder::start()
{
    if (m_recording)
        return;
    m_recording = true;
    qApp->installEventFilter(this);
    refreshLabel();
}

void HotKeyRecorder::stop()
{
    if (!m_recording)
        return;
    qApp->removeEventFilter(this);
    m_recording = false;
    refreshLabel();
}

void HotKeyRecorder::refreshLabel()
{
    const QString text = m_recording ? tr("Press a shortcut…") : m_combo.display();
    setText(text);
    setAccessibleDescription(text);
    PanelButtonStyle look = style();
    look.tint = m_recording ? std::optional<DynamicColor>(Palette::amberText) : std::nullopt;
    setStyle(look);
    updateGeometry();
    update();
}

// Maps a Qt key to an X11 keysym, then to this keyboard's key code. Letters are tested first
// because the printable range includes them: A must give the keysym of lowercase "a", while its
// label stays a capital. Other keys, or a keysym without a key code, give no combination.
std::optional<HotKeyCombo> HotKeyRecorder::comboFor(int key, Qt::KeyboardModifiers modifiers)
{
    quint32 keySym = 0;
    QString character;
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        keySym = quint32('a' + (key - Qt::Key_A));
        character = QChar(char16_t(key));
    } else if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde) {
        keySym = quint32(key);
        character = QChar(char16_t(key));
    } else if (key >= Qt::Key_F1 && key <= Qt::Key_F20) {
        keySym = kFirstFunctionKeySym + quint32(key - Qt::Key_F1);
        character = QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    } else {
        return std::nullopt;
    }
    const std::optional<quint32> code = X11KeyGrabs::keyCodeFor(keySym);
    if (!code)
        return std::nullopt;
    quint32 mask = 0;
    if (modifiers & Qt::MetaModifier)
        mask |= HotKeyCombo::command;
    if (modifiers & Qt::ShiftModifier)
        mask |= HotKeyCombo::shift;
    if (modifiers & Qt::AltModifier)
        mask |= HotKeyCombo::option;
    if (modifiers & Qt::ControlModifier)
        mask |= HotKeyCombo::control;
    return HotKeyCombo {*code, mask, character};
}

bool HotKeyRecorder::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Claimed, so no shortcut of any window fires while recording.
        event->accept();
        return true;
    case QEvent::KeyPress:
        handle(static_cast<QKeyEvent*>(event));
        return true;
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
        return true;
    case QEvent::Close:
        // Only a closing window ends the recording; the event is passed on so that the window
        // still closes.
        if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
            stop();
        return false;
    default:
        return false;
    }
}

void HotKeyRecorder::handle(const QKeyEvent* event)
{
    if (event->isAutoRepeat())
        return;
    if (event->key() == Qt::Key_Escape) {
        stop();
        return;
    }
    const std::optional<HotKeyCombo> combo = comboFor(event->key(), event->modifiers());
    // At least one of the required modifiers must be held. Anything else is ignored and recording
    // goes on, so pressing Ctrl on its way to Ctrl+K does no harm.
    if (!combo || !(combo->carbonModifiers & HotKey::requiredModifiers))
        return;
    if (m_taken) {
        const std::optional<HotKeyCombo> taken = m_taken();
        if (taken && *taken == *combo) {
            // Recording stays on after a refusal, so another combination can be pressed right
            // away.
            Q_EMIT refused(*combo);
            return;
        }
    }
    const bool changed = *combo != m_combo;
    // Stops before the signal goes out: the settings page skips setCombo while recording. Pressing
    // the combination already held ends the recording without a signal.
    stop();
    if (changed) {
        m_combo = *combo;
        refreshLabel();
        Q_EMIT recorded(*combo);
    }
}

void HotKeyRecorder::hideEvent(QHideEvent* event)
{
    // Recording swallows key presses throughout the application, so it must not go on behind a
    // hidden button.
    stop();
    PanelButton::hideEvent(event);
}

} // namespace pomarel
