/*
 * Ties key grabs to actions through one static table: create() adds an entry once the grab
 * succeeds, dispatch() finds it by number on a press, and unregister() takes it out.
 */
#include "Services/Settings/HotKey.h"

#include "Platform/X11KeyGrabs.h"

namespace pomarel {

std::unique_ptr<HotKey> HotKey::create(const HotKeyCombo& combo, Action action)
{
    if ((combo.carbonModifiers & requiredModifiers) == 0)
        return nullptr;
    if (!s_handlerInstalled && !installHandler())
        return nullptr;
    // The number is spent even if the grab then fails, so a refused combination leaves a gap in
    // the numbering.
    const quint32 id = s_nextID++;
    if (!X11KeyGrabs::grab(id, combo.keyCode, combo.carbonModifiers))
        return nullptr;
    s_actions.insert(id, std::move(action));
    return std::unique_ptr<HotKey>(new HotKey(id));
}

void HotKey::unregister()
{
    // Ungrabs at most once, so a repeated call does no harm.
    if (m_registered)
        X11KeyGrabs::ungrab(m_id);
    m_registered = false;
    s_actions.remove(m_id);
}

bool HotKey::installHandler()
{
    s_handlerInstalled = X11KeyGrabs::installHandler(&HotKey::dispatch);
    return s_handlerInstalled;
}

void HotKey::dispatch(quint32 id)
{
    const auto it = s_actions.constFind(id);
    if (it == s_actions.cend() || !*it)
        return;
    // A copy, so an action that unregisters its own hot key stays alive while
    // it runs.
    const Action action = *it;
    action();
}

} // namespace pomarel
