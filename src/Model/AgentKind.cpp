/*
 * Answers what an agent kind is called and how it is recognised, from a fixed table for built-in
 * kinds and from the carried name for custom ones. The number of a case is its row index, so the
 * enum, the row order and builtInCount must change together. The table and the list of built-in
 * kinds are each made on first use and then shared unchanged.
 */
#include "Model/AgentKind.h"

#include <QHashFunctions>
#include <array>

namespace pomarel {

namespace {

// Rows are filled by position, so the field order must match the braces in the table. The id may
// differ from the command, as with "cn" and "continue".
struct BuiltIn {
    QString displayName;
    QSet<QString> commands;
    QStringList packages;
    QString id;
};

// Latin-1 makes one character of each byte, so table texts should stay plain ASCII.
QString s(const char* text)
{
    return QString::fromLatin1(text);
}

// One row per built-in kind, in the order of AgentKind::Case.
const std::array<BuiltIn, AgentKind::builtInCount>& table()
{
    // Too many rows do not compile, but too few do and leave blank rows at the end.
    static const std::array<BuiltIn, AgentKind::builtInCount> rows {{
        {s("Claude Code"), {s("claude")}, {s("@anthropic-ai/claude-code")}, s("claude")},
        {s("Codex"), {s("codex")}, {s("@openai/codex")}, s("codex")},
        {s("Cursor Agent"), {s("cursor-agent")}, {}, s("cursor-agent")},
        {s("Gemini CLI"), {s("gemini")}, {s("@google/gemini-cli")}, s("gemini")},
        {s("Aider"), {s("aider")}, {}, s("aider")},
        {s("opencode"), {s("opencode")}, {s("opencode-ai")}, s("opencode")},
        {s("Goose"), {s("goose")}, {}, s("goose")},
        {s("Amp"), {s("amp")}, {s("@sourcegraph/amp"), s("@ampcode/cli")}, s("amp")},
        {s("Hermes"), {s("hermes")}, {}, s("hermes")},
        {s("Qwen Code"), {s("qwen")}, {s("@qwen-code/qwen-code")}, s("qwen")},
        {s("Copilot CLI"), {s("copilot")}, {s("@github/copilot")}, s("copilot")},
        {s("Crush"), {s("crush")}, {s("@charmland/crush")}, s("crush")},
        {s("Cline"), {s("cline")}, {s("cline")}, s("cline")},
        {s("Kilo Code"), {s("kilocode"), s("kilo")}, {s("@kilocode/cli")}, s("kilo")},
        {s("Droid"), {s("droid")}, {s("droid"), s("@factory/cli")}, s("droid")},
        {s("Auggie"), {s("auggie")}, {s("@augmentcode/auggie")}, s("auggie")},
        {s("Continue CLI"), {s("cn")}, {s("@continuedev/cli")}, s("continue")},
        {s("Codebuff"), {s("codebuff")}, {s("codebuff")}, s("codebuff")},
        {s("Freebuff"), {s("freebuff")}, {s("freebuff")}, s("freebuff")},
        {s("Kiro CLI"), {s("kiro-cli")}, {}, s("kiro-cli")},
        {s("Kimi Code"), {s("kimi")}, {s("@moonshot-ai/kimi-code")}, s("kimi")},
        {s("OpenHands"), {s("openhands")}, {}, s("openhands")},
        {s("Plandex"), {s("plandex")}, {}, s("plandex")},
        {s("Antigravity CLI"), {s("agy")}, {}, s("agy")},
        {s("Devin CLI"), {s("devin")}, {}, s("devin")},
        {s("Junie CLI"), {s("junie")}, {s("@jetbrains/junie"), s("@jetbrains/junie-cli")}, s("junie")},
        {s("Warp CLI"), {s("warp")}, {}, s("warp")},
    }};
    return rows;
}

const BuiltIn& row(AgentKind::Case which)
{
    // Case::custom is number 27, one past the last row, and the index is not checked, so callers
    // must rule it out first.
    return table()[static_cast<size_t>(which)];
}

} // namespace

AgentKind AgentKind::custom(const QString& name)
{
    return AgentKind(Case::custom, name);
}

const QList<AgentKind>& AgentKind::builtIn()
{
    static const QList<AgentKind> kinds = [] {
        QList<AgentKind> list;
        list.reserve(builtInCount);
        for (int i = 0; i < builtInCount; ++i)
            list.append(AgentKind(static_cast<Case>(i)));
        return list;
    }();
    return kinds;
}

QSet<QString> AgentKind::commands() const
{
    // A custom kind with an empty name yields a set holding the empty text, not an empty set.
    return isCustom() ? QSet<QString> {m_name} : row(m_case).commands;
}

QStringList AgentKind::packages() const
{
    return isCustom() ? QStringList() : row(m_case).packages;
}

QString AgentKind::displayName() const
{
    return isCustom() ? m_name : row(m_case).displayName;
}

QString AgentKind::id() const
{
    // The prefix keeps a custom agent named "claude" ("custom:claude") apart from the built-in
    // "claude".
    return isCustom() ? QStringLiteral("custom:") + m_name : row(m_case).id;
}

size_t qHash(const AgentKind& kind, size_t seed) noexcept
{
    const auto position = static_cast<uint>(kind.which());
    // Hashes just what operator== compares, so equal kinds hash alike.
    return kind.isCustom() ? qHashMulti(seed, position, kind.customName()) : qHashMulti(seed, position);
}

} // namespace pomarel
