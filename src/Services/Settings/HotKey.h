#pragma once

#include "Services/Settings/HotKeyCombo.h"

#include <QHash>
#include <QtGlobal>
#include <functional>
#include <memory>

namespace pomarel {

// One live registration of a system-wide key combination: while registered,
// pressing the combination runs its action on the main thread, whichever
// application is in front.
//
// A combination needs command, option or control; shift alone or no modifier
// is refused. Dropping a HotKey does not unregister it: whoever replaces one
// calls unregister() on the old one first. Main thread only.
class HotKey {
public:
    using Action = std::function<void()>;

    // Command, option and control: one of them must be part of a combination.
    static constexpr quint32 requiredModifiers = HotKeyCombo::command | HotKeyCombo::option | HotKeyCombo::control;

    // Registers `combo`. Nothing when the combination is refused or the system
    // does not take it (another program holds it, or there is no X11 display).
    static std::unique_ptr<HotKey> create(const HotKeyCombo& combo, Action action);

    HotKey(const HotKey&) = delete;
    HotKey& operator=(const HotKey&) = delete;

    // Removes the registration and its action.
    void unregister();

    // The hot key's number within the process; numbers only grow and are never
    // reused.
    quint32 id() const { return m_id; }
    bool isRegistered() const { return m_registered; }

private:
    explicit HotKey(quint32 id)
        : m_id(id)
    { }

    // Installs the one press handler; whether it is installed.
    static bool installHandler();
    static void dispatch(quint32 id);

    static inline QHash<quint32, Action> s_actions;
    static inline bool s_handlerInstalled = false;
    static inline quint32 s_nextID = 1;

    quint32 m_id;
    bool m_registered = true;
};

} // namespace pomarel
