#pragma once

#include "Services/Settings/HotKeyCombo.h"
#include "UI/kit/PanelButton.h"

#include <Qt>
#include <functional>
#include <optional>

class QKeyEvent;

namespace pomarel {

// The button that sets a global shortcut: it shows the shortcut and, once
// clicked, waits for the next key press with command, option or control and
// reports it as the new shortcut. While it waits it takes every key press of
// the application for itself (through an application event filter that lives
// only while recording); Escape, a second click, hiding the button or closing
// any window ends the wait and leaves the shortcut as it was.
class HotKeyRecorder : public PanelButton {
    Q_OBJECT
public:
    HotKeyRecorder(const QString& title, const HotKeyCombo& combo, QWidget* parent = nullptr);
    ~HotKeyRecorder() override;

    HotKeyCombo combo() const { return m_combo; }
    // The owner's value, shown while idle.
    void setCombo(const HotKeyCombo& combo);
    // The program's other shortcut: recording it is refused.
    void setTaken(std::function<std::optional<HotKeyCombo>()> taken) { m_taken = std::move(taken); }

    bool isRecording() const { return m_recording; }
    void start();
    void stop();

    // The combination a key press makes, with the stored key code the key
    // grabs read; nothing for a key without a usable character (Return, Tab,
    // Delete) or one the grabs do not know.
    static std::optional<HotKeyCombo> comboFor(int key, Qt::KeyboardModifiers modifiers);

Q_SIGNALS:
    // The user recorded a new combination.
    void recorded(const pomarel::HotKeyCombo& combo);
    // The user pressed the program's other shortcut; recording goes on.
    void refused(const pomarel::HotKeyCombo& combo);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void handle(const QKeyEvent* event);
    void refreshLabel();

    QString m_title;
    HotKeyCombo m_combo;
    std::function<std::optional<HotKeyCombo>()> m_taken;
    bool m_recording = false;
};

} // namespace pomarel
