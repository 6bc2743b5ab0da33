#pragma once

#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <variant>

namespace pomarel {

// Where an agent's terminal is: the terminal application or multiplexer that
// shows it and the handle of the agent's own tab, pane or window there.
//
// It also owns the validators that every string taken from an agent's
// environment passes before it becomes an argument of an outside command. A
// value that fails its validator is treated as absent.
class TerminalLocator {
public:
    // A terminal of the Orca app, by its terminal handle ("term_<uuid>").
    struct Orca {
        QString handle;
        bool operator==(const Orca&) const = default;
    };
    // A tab of the Terminal app; `tty` is the full device path.
    struct AppleTerminal {
        QString tty;
        bool operator==(const AppleTerminal&) const = default;
    };
    // A session of iTerm2; `tty` is the full device path.
    struct ITerm {
        QString tty;
        bool operator==(const ITerm&) const = default;
    };
    // A tmux pane: server socket path, pane id ("%7") and the application
    // showing tmux, when known.
    struct Tmux {
        QString socket;
        QString pane;
        std::optional<QString> host;
        bool operator==(const Tmux&) const = default;
    };
    // A GNU screen window: session name, window number, hosting application.
    struct Screen {
        QString session;
        QString window;
        std::optional<QString> host;
        bool operator==(const Screen&) const = default;
    };
    // A zellij pane: session name, pane number, hosting application.
    struct Zellij {
        QString session;
        QString pane;
        std::optional<QString> host;
        bool operator==(const Zellij&) const = default;
    };
    // A WezTerm pane number.
    struct Wezterm {
        QString pane;
        bool operator==(const Wezterm&) const = default;
    };
    // A kitty window id and, when kitty listens on a Unix socket, the listen
    // address as kitty published it ("unix:/path").
    struct Kitty {
        QString window;
        std::optional<QString> socket;
        bool operator==(const Kitty&) const = default;
    };
    // Only the hosting application is known.
    struct App {
        QString name;
        bool operator==(const App&) const = default;
    };
    // A Ghostty terminal, found later by the agent's working folder.
    struct Ghostty {
        bool operator==(const Ghostty&) const = default;
    };

    using Value = std::variant<Orca, AppleTerminal, ITerm, Tmux, Screen, Zellij, Wezterm, Kitty, App, Ghostty>;

    template <typename Case>
    TerminalLocator(Case value) requires std::is_constructible_v<Value, Case>
        : m_value(std::make_shared<const Value>(std::move(value)))
    { }
    // A locator never changes once made, so copies share it: every agent row
    // of every pass carries one. A move is a copy, so the one moved from
    // still locates.
    TerminalLocator(const TerminalLocator&) = default;
    TerminalLocator& operator=(const TerminalLocator&) = default;

    const Value& value() const { return *m_value; }
    template <typename Case> const Case* get() const { return std::get_if<Case>(m_value.get()); }
    template <typename Case> bool is() const { return std::holds_alternative<Case>(*m_value); }

    // The name shown to the user for the terminal application.
    QString appName() const;

    bool operator==(const TerminalLocator& other) const
    {
        return m_value == other.m_value || *m_value == *other.m_value;
    }

    // Works out the locator from the agent's terminal variables, the
    // application that hosts its terminal and its controlling terminal's
    // device name without "/dev/" ("pts/3", "ttys003"). Multiplexer variables
    // win over TERM_PROGRAM. Absent when nothing at all is known.
    static std::optional<TerminalLocator> resolve(const QHash<QString, QString>& environment,
        const std::optional<QString>& host, const std::optional<QString>& tty);

    // A terminal device path: /dev/ttysN (1-4 digits), /dev/pts/N (1-6
    // digits) or a virtual console /dev/ttyN (1-2 digits).
    static bool isValidTTY(const QString& value);
    // An absolute path of components made of letters, digits and . _ + @ -,
    // none of them "..", shorter than 256 bytes.
    static bool isValidTmuxSocket(const QString& value);
    // "%" and one to six digits.
    static bool isValidTmuxPane(const QString& value);
    // One to nine digits.
    static bool isValidNumber(const QString& value);
    // 1 to 100 letters, digits and . _ + @ -.
    static bool isValidZellijSession(const QString& value);
    static bool isValidScreenSession(const QString& value);
    // "term_" and a UUID in 8-4-4-4-12 hexadecimal form.
    static bool isValidOrcaHandle(const QString& value);

private:
    std::shared_ptr<const Value> m_value; // never null
};

} // namespace pomarel
