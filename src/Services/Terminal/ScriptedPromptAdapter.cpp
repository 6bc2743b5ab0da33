/*
 * Answers the check and the screen read by passing the script, target, runner and lock test to the
 * AppleScript helpers; sending is left to derived classes.
 */
#include "Services/Terminal/ScriptedPromptAdapter.h"

#include "Services/Terminal/AppleScript.h"

namespace pomarel {

// `script` is kept by reference, so the caller's string must outlive the adapter.
ScriptedPromptAdapter::ScriptedPromptAdapter(
    const QString& script, QString target, ProcessKey agent, CommandRunner run, std::function<bool()> isLocked)
    : m_script(script)
    , m_target(std::move(target))
    , m_agent(agent)
    , m_run(std::move(run))
    , m_isLocked(std::move(isLocked))
{ }

std::optional<PromptBlock> ScriptedPromptAdapter::check() const
{
    return AppleScript::outcome(m_script, {QStringLiteral("find"), m_target}, m_run, m_isLocked);
}

std::optional<QString> ScriptedPromptAdapter::screen() const
{
    return AppleScript::screenTail(m_script, m_target, m_run, m_isLocked);
}

} // namespace pomarel
