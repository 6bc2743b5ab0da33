#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <functional>

namespace pomarel {

// What coding agent a process is: one of the built-in kinds, or a command the
// user added (a custom kind carrying that command name). Plain value; equal
// kinds have equal hashes, so kinds serve as set and map keys.
class AgentKind {
public:
    // The built-in kinds in detection order, then `custom`.
    enum class Case : quint8 {
        claude,
        codex,
        cursorAgent,
        gemini,
        aider,
        opencode,
        goose,
        amp,
        hermes,
        qwen,
        copilot,
        crush,
        cline,
        kilo,
        droid,
        auggie,
        continueCLI,
        codebuff,
        freebuff,
        kiro,
        kimi,
        openhands,
        plandex,
        antigravity,
        devin,
        junie,
        warp,
        custom,
    };
    static constexpr int builtInCount = 27;

    // A built-in kind; `Case::custom` without a name is a custom kind with an
    // empty name.
    constexpr AgentKind(Case which) noexcept
        : m_case(which)
    { }
    // A user-configured agent identified by its command name.
    static AgentKind custom(const QString& name);

    // The 27 built-in kinds in table order (never a custom kind).
    static const QList<AgentKind>& builtIn();

    Case which() const { return m_case; }
    bool isCustom() const { return m_case == Case::custom; }
    // The carried command name of a custom kind; empty for built-in kinds.
    const QString& customName() const { return m_name; }

    // The process names that identify the kind.
    QSet<QString> commands() const;
    // The npm packages whose "node_modules/<package>/" in an interpreter's
    // arguments identifies the kind, in order.
    QStringList packages() const;
    // The user-facing name.
    QString displayName() const;
    // The name of the kind outside the process ("claude", "custom:<name>").
    QString id() const;

    bool operator==(const AgentKind& other) const
    {
        return m_case == other.m_case && (m_case != Case::custom || m_name == other.m_name);
    }

    // Built-in kinds by their table names (AgentKind::claude, AgentKind::codex, ...).
    static const AgentKind claude, codex, cursorAgent, gemini, aider, opencode, goose, amp, hermes, qwen, copilot,
        crush, cline, kilo, droid, auggie, continueCLI, codebuff, freebuff, kiro, kimi, openhands, plandex, antigravity,
        devin, junie, warp;

private:
    AgentKind(Case which, const QString& name)
        : m_case(which)
        , m_name(name)
    { }

    Case m_case;
    QString m_name;
};

inline const AgentKind AgentKind::claude {AgentKind::Case::claude};
inline const AgentKind AgentKind::codex {AgentKind::Case::codex};
inline const AgentKind AgentKind::cursorAgent {AgentKind::Case::cursorAgent};
inline const AgentKind AgentKind::gemini {AgentKind::Case::gemini};
inline const AgentKind AgentKind::aider {AgentKind::Case::aider};
inline const AgentKind AgentKind::opencode {AgentKind::Case::opencode};
inline const AgentKind AgentKind::goose {AgentKind::Case::goose};
inline const AgentKind AgentKind::amp {AgentKind::Case::amp};
inline const AgentKind AgentKind::hermes {AgentKind::Case::hermes};
inline const AgentKind AgentKind::qwen {AgentKind::Case::qwen};
inline const AgentKind AgentKind::copilot {AgentKind::Case::copilot};
inline const AgentKind AgentKind::crush {AgentKind::Case::crush};
inline const AgentKind AgentKind::cline {AgentKind::Case::cline};
inline const AgentKind AgentKind::kilo {AgentKind::Case::kilo};
inline const AgentKind AgentKind::droid {AgentKind::Case::droid};
inline const AgentKind AgentKind::auggie {AgentKind::Case::auggie};
inline const AgentKind AgentKind::continueCLI {AgentKind::Case::continueCLI};
inline const AgentKind AgentKind::codebuff {AgentKind::Case::codebuff};
inline const AgentKind AgentKind::freebuff {AgentKind::Case::freebuff};
inline const AgentKind AgentKind::kiro {AgentKind::Case::kiro};
inline const AgentKind AgentKind::kimi {AgentKind::Case::kimi};
inline const AgentKind AgentKind::openhands {AgentKind::Case::openhands};
inline const AgentKind AgentKind::plandex {AgentKind::Case::plandex};
inline const AgentKind AgentKind::antigravity {AgentKind::Case::antigravity};
inline const AgentKind AgentKind::devin {AgentKind::Case::devin};
inline const AgentKind AgentKind::junie {AgentKind::Case::junie};
inline const AgentKind AgentKind::warp {AgentKind::Case::warp};

// Feeds the case's position and, for a custom kind, its name.
size_t qHash(const AgentKind& kind, size_t seed = 0) noexcept;

} // namespace pomarel

template <> struct std::hash<pomarel::AgentKind> {
    size_t operator()(const pomarel::AgentKind& kind) const noexcept { return pomarel::qHash(kind); }
};
