/*
 * Checks how a terminal is located from the environment of a process, the name of its host app and
 * its tty. Validators first decide which tty paths, sockets, panes and session names are
 * acceptable. The resolve cases then show which kind of locator comes out, when it falls back to
 * the host app, and when there is none. The last test covers the name shown for a locator,
 * equality, and how locators behave when copied, moved and assigned.
 */
#include "Model/TerminalLocator.h"

#include <gtest/gtest.h>

using namespace pomarel;
using Env = QHash<QString, QString>;

namespace {
// Decodes UTF-8, so the escaped characters in the cases reach the validators as real non-ASCII
// characters.
QString str(const char* text)
{
    return QString::fromUtf8(text);
}
} // namespace

// The whole string has to match, not just its start: a trailing newline after a good tty or a
// command after a digit is refused. Digits and letters must be ASCII, so the Arabic digit and the
// accented letter fail as well.
TEST(TerminalLocator, Validators)
{
    using Validator = bool (*)(const QString&);
    // The validators share one signature, so a plain function pointer lets a single table drive
    // them. The name serves only to label a failure.
    struct Case {
        Validator valid;
        const char* name;
        QString value;
        bool accepted;
    };
    // Five characters of prefix and 250 letters make 255, the longest socket path accepted; the
    // case with one more letter is refused.
    const QString longSocket = str("/tmp/") + QString(250, QLatin1Char('a'));
    // For a tty the number of digits matters: one and three pass after ttys, five don't, and after
    // pts/ six pass and seven don't. A socket path must be absolute, with no empty component and
    // no trailing slash. A component of two dots is refused because it climbs to the parent, while
    // three dots are an ordinary name.
    const Case cases[] = {
        {TerminalLocator::isValidTTY, "tty", str("/dev/ttys003"), true},
        {TerminalLocator::isValidTTY, "tty", str("/dev/ttys1"), true},
        {TerminalLocator::isValidTTY, "tty", str("/dev/ttys00003"), false},
        {TerminalLocator::isValidTTY, "tty", str("/dev/ttys"), false},
        {TerminalLocator::isValidTTY, "tty", str("/dev/pts/0"), true},
        {TerminalLocator::isValidTTY, "tty", str("/dev/pts/123456"), true},
        {TerminalLocator::isValidTTY, "tty", str("/dev/pts/1234567"), false},
        {TerminalLocator::isValidTTY, "tty", str("/dev/pts/"), false},
        {TerminalLocator::isValidTTY, "tty", str("/dev/pts/3/../../sda"), false},
        {TerminalLocator::isValidTTY, "tty", str("/dev/tty2"), true},
        {TerminalLocator::isValidTTY, "tty", str("/dev/tty"), false},
        {TerminalLocator::isValidTTY, "tty", str("/dev/ttyS0"), false},
        {TerminalLocator::isValidTTY, "tty", str("dev/pts/1"), false},
        {TerminalLocator::isValidTTY, "tty", str("/dev/pts/1\n"), false},
        {TerminalLocator::isValidTTY, "tty", str("/dev/pts/\u0663"), false},
        {TerminalLocator::isValidTmuxSocket, "socket", str("/private/tmp/tmux-501/default"), true},
        {TerminalLocator::isValidTmuxSocket, "socket", str("/tmp/a.b_c+d@e-f/sock"), true},
        {TerminalLocator::isValidTmuxSocket, "socket", str("/tmp/../etc/passwd"), false},
        {TerminalLocator::isValidTmuxSocket, "socket", str("/tmp/..."), true},
        {TerminalLocator::isValidTmuxSocket, "socket", str("tmp/sock"), false},
        {TerminalLocator::isValidTmuxSocket, "socket", str("/tmp/my sock"), false},
        {TerminalLocator::isValidTmuxSocket, "socket", str("/tmp//sock"), false},
        {TerminalLocator::isValidTmuxSocket, "socket", str("/tmp/sock/"), false},
        {TerminalLocator::isValidTmuxSocket, "socket", str("/"), false},
        {TerminalLocator::isValidTmuxSocket, "socket", str("/tmp/s\u00e9"), false},
        {TerminalLocator::isValidTmuxSocket, "socket", longSocket, true},
        {TerminalLocator::isValidTmuxSocket, "socket", longSocket + QLatin1Char('a'), false},
        {TerminalLocator::isValidTmuxPane, "pane", str("%7"), true},
        {TerminalLocator::isValidTmuxPane, "pane", str("%123456"), true},
        {TerminalLocator::isValidTmuxPane, "pane", str("%1234567"), false},
        {TerminalLocator::isValidTmuxPane, "pane", str("7"), false},
        {TerminalLocator::isValidTmuxPane, "pane", str("%"), false},
        {TerminalLocator::isValidNumber, "number", str("0"), true},
        {TerminalLocator::isValidNumber, "number", str("123456789"), true},
        {TerminalLocator::isValidNumber, "number", str("1234567890"), false},
        {TerminalLocator::isValidNumber, "number", str(""), false},
        {TerminalLocator::isValidNumber, "number", str("-1"), false},
        {TerminalLocator::isValidNumber, "number", str("1;rm"), false},
        {TerminalLocator::isValidZellijSession, "zellij", str("my-session_1.0+x@y"), true},
        {TerminalLocator::isValidZellijSession, "zellij", QString(100, QLatin1Char('z')), true},
        {TerminalLocator::isValidZellijSession, "zellij", QString(101, QLatin1Char('z')), false},
        {TerminalLocator::isValidZellijSession, "zellij", str(""), false},
        {TerminalLocator::isValidZellijSession, "zellij", str("a b"), false},
        {TerminalLocator::isValidScreenSession, "screen", str("12345.pts-0.host"), true},
        {TerminalLocator::isValidScreenSession, "screen", str("a/b"), false},
        {TerminalLocator::isValidOrcaHandle, "orca", str("term_0123abcd-89AB-cdef-0123-456789abcdef"), true},
        {TerminalLocator::isValidOrcaHandle, "orca", str("term_0123abcd-89ab-cdef-0123-456789abcde"), false},
        {TerminalLocator::isValidOrcaHandle, "orca", str("term_0123abcg-89ab-cdef-0123-456789abcdef"), false},
        {TerminalLocator::isValidOrcaHandle, "orca", str("term_0123abcd89ab-cdef-0123-456789abcdef0"), false},
        {TerminalLocator::isValidOrcaHandle, "orca", str("0123abcd-89ab-cdef-0123-456789abcdef"), false},
    };
    // A pane is a percent sign with up to six digits, a number has at most nine, and a Zellij
    // session name has at most 100 characters. An Orca handle needs its prefix and hex groups of
    // 8, 4, 4, 4 and 12 in either case. The handle with a misplaced dash has the right total
    // length, so checking length and characters alone would let it through.
    for (const Case& c : cases)
        EXPECT_EQ(c.valid(c.value), c.accepted) << c.name << ": " << qPrintable(c.value);
}

// A multiplexer wins over the terminal around it: tmux inside Terminal stays tmux and only
// remembers Terminal as its host. When the environment gives no usable locator, the host name
// alone makes an App locator, and without a host there is no result.
TEST(TerminalLocator, Resolve)
{
    const auto terminal = std::optional<QString>(str("Terminal"));
    // Stands for a missing host or tty in the inputs, and for an empty field in an expected
    // locator.
    const std::optional<QString> none;
    struct Case {
        const char* name;
        Env environment;
        std::optional<QString> host;
        std::optional<QString> tty;
        std::optional<TerminalLocator> expected;
    };
    const QString handle = str("term_0123abcd-89ab-cdef-0123-456789abcdef");
    // The tmux socket is the part of TMUX before the first comma; the numbers after it don't reach
    // the locator. The tty comes without its directory, so ttys003 becomes /dev/ttys003 and must
    // then pass the tty check, which is why ttys12345 falls back to the host app. Kitty needs only
    // its window id: a tcp address or a relative path leaves the socket empty and doesn't reject
    // the locator. TERM_PROGRAM is compared with case, so Ghostty with a capital isn't recognised.
    const Case cases[] = {
        {"tmux", {{str("TMUX"), str("/private/tmp/tmux-501/default,4123,0")}, {str("TMUX_PANE"), str("%7")}}, none,
            none, TerminalLocator::Tmux {str("/private/tmp/tmux-501/default"), str("%7"), none}},
        {"tmux pane without percent falls back to the host",
            {{str("TMUX"), str("/tmp/tmux-0/default,1,0")}, {str("TMUX_PANE"), str("7")}}, terminal, none,
            TerminalLocator::App {str("Terminal")}},
        {"tmux socket with a parent component is refused",
            {{str("TMUX"), str("/tmp/../x,1,0")}, {str("TMUX_PANE"), str("%1")}}, none, none, std::nullopt},
        {"tmux inside Terminal stays tmux",
            {{str("TMUX"), str("/tmp/s,1,0")}, {str("TMUX_PANE"), str("%2")},
                {str("TERM_PROGRAM"), str("Apple_Terminal")}},
            terminal, str("ttys003"), TerminalLocator::Tmux {str("/tmp/s"), str("%2"), str("Terminal")}},
        {"zellij", {{str("ZELLIJ_SESSION_NAME"), str("dev")}, {str("ZELLIJ_PANE_ID"), str("3")}}, terminal, none,
            TerminalLocator::Zellij {str("dev"), str("3"), str("Terminal")}},
        {"screen", {{str("STY"), str("123.pts-1.box")}, {str("WINDOW"), str("0")}}, none, none,
            TerminalLocator::Screen {str("123.pts-1.box"), str("0"), none}},
        {"screen without window", {{str("STY"), str("123.pts-1.box")}}, none, none, std::nullopt},
        {"kitty with a unix socket",
            {{str("KITTY_WINDOW_ID"), str("3")}, {str("KITTY_LISTEN_ON"), str("unix:/tmp/kitty-501")}}, none, none,
            TerminalLocator::Kitty {str("3"), str("unix:/tmp/kitty-501")}},
        {"kitty with a tcp address ignores TERM_PROGRAM",
            {{str("KITTY_WINDOW_ID"), str("3")}, {str("KITTY_LISTEN_ON"), str("tcp:localhost:5000")},
                {str("TERM_PROGRAM"), str("ghostty")}},
            none, none, TerminalLocator::Kitty {str("3"), none}},
        {"kitty socket path must be valid",
            {{str("KITTY_WINDOW_ID"), str("3")}, {str("KITTY_LISTEN_ON"), str("unix:relative")}}, none, none,
            TerminalLocator::Kitty {str("3"), none}},
        {"Terminal with a tty", {{str("TERM_PROGRAM"), str("Apple_Terminal")}}, terminal, str("ttys003"),
            TerminalLocator::AppleTerminal {str("/dev/ttys003")}},
        {"Terminal with a Linux tty", {{str("TERM_PROGRAM"), str("Apple_Terminal")}}, none, str("pts/4"),
            TerminalLocator::AppleTerminal {str("/dev/pts/4")}},
        {"Terminal with a five-digit tty", {{str("TERM_PROGRAM"), str("Apple_Terminal")}}, terminal, str("ttys12345"),
            TerminalLocator::App {str("Terminal")}},
        {"Terminal without tty or host", {{str("TERM_PROGRAM"), str("Apple_Terminal")}}, none, none, std::nullopt},
        {"iTerm", {{str("TERM_PROGRAM"), str("iTerm.app")}}, none, str("ttys001"),
            TerminalLocator::ITerm {str("/dev/ttys001")}},
        {"ghostty", {{str("TERM_PROGRAM"), str("ghostty")}}, none, none, TerminalLocator::Ghostty {}},
        {"Ghostty capitalised is unknown", {{str("TERM_PROGRAM"), str("Ghostty")}}, none, none, std::nullopt},
        {"WezTerm", {{str("TERM_PROGRAM"), str("WezTerm")}, {str("WEZTERM_PANE"), str("12")}}, none, none,
            TerminalLocator::Wezterm {str("12")}},
        {"WezTerm without pane", {{str("TERM_PROGRAM"), str("WezTerm")}}, str("WezTerm"), none,
            TerminalLocator::App {str("WezTerm")}},
        {"Orca", {{str("TERM_PROGRAM"), str("Orca")}, {str("ORCA_TERMINAL_HANDLE"), handle}}, none, none,
            TerminalLocator::Orca {handle}},
        {"Orca with a bad handle", {{str("TERM_PROGRAM"), str("Orca")}, {str("ORCA_TERMINAL_HANDLE"), str("term_x")}},
            str("Orca"), none, TerminalLocator::App {str("Orca")}},
        {"empty environment with host", {}, terminal, none, TerminalLocator::App {str("Terminal")}},
        {"empty environment", {}, none, str("pts/1"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TerminalLocator> got = TerminalLocator::resolve(c.environment, c.host, c.tty);
        EXPECT_EQ(got.has_value(), c.expected.has_value());
        // A mismatch above doesn't end the test, so the remaining cases still run. Both sides must
        // therefore be checked before they are dereferenced.
        if (got && c.expected) {
            EXPECT_TRUE(*got == *c.expected) << qPrintable(got->appName());
        }
    }
}

// The name is the host app when a multiplexer locator knows it, and otherwise the multiplexer's
// own name.
TEST(TerminalLocator, AppNameAndEquality)
{
    const TerminalLocator inITerm = TerminalLocator::Tmux {str("/tmp/s"), str("%1"), str("iTerm")};
    const TerminalLocator bare = TerminalLocator::Tmux {str("/tmp/s"), str("%1"), std::nullopt};
    EXPECT_EQ(inITerm.appName(), str("iTerm"));
    EXPECT_EQ(bare.appName(), str("tmux"));
    // Socket and pane are the same here, so the host alone makes the two unequal.
    EXPECT_FALSE(inITerm == bare);
    EXPECT_EQ(TerminalLocator(TerminalLocator::Zellij {str("s"), str("1"), std::nullopt}).appName(), str("Zellij"));
    EXPECT_EQ(TerminalLocator(TerminalLocator::Screen {str("s"), str("1"), std::nullopt}).appName(), str("screen"));
    EXPECT_EQ(TerminalLocator(TerminalLocator::Ghostty {}).appName(), str("Ghostty"));
    // An App locator has no fixed name and gives back the one it was made with.
    EXPECT_EQ(TerminalLocator(TerminalLocator::App {str("Konsole")}).appName(), str("Konsole"));
    // The name is the app's plain one, not the Apple_Terminal value that TERM_PROGRAM holds.
    EXPECT_EQ(TerminalLocator(TerminalLocator::AppleTerminal {str("/dev/ttys1")}).appName(), str("Terminal"));
    // The same payload in two cases is two different places.
    EXPECT_FALSE(TerminalLocator(TerminalLocator::AppleTerminal {str("/dev/ttys1")})
        == TerminalLocator(TerminalLocator::ITerm {str("/dev/ttys1")}));
    // Copies share the place they locate; one made apart with the same place
    // equals it; a locator moved from still locates.
    TerminalLocator copy = inITerm;
    EXPECT_TRUE(copy == inITerm);
    EXPECT_TRUE(TerminalLocator(TerminalLocator::Tmux {str("/tmp/s"), str("%1"), str("iTerm")}) == inITerm);
    const TerminalLocator moved = std::move(copy);
    EXPECT_TRUE(moved == inITerm);
    // Has to be an ASSERT, since the next line reads through this pointer and must not run if it
    // is null.
    ASSERT_NE(copy.get<TerminalLocator::Tmux>(), nullptr);
    EXPECT_EQ(copy.get<TerminalLocator::Tmux>()->pane, str("%1"));
    // The copy shared its place with inITerm until here. Assigning must give it the new place
    // without changing inITerm, so the two now differ.
    copy = bare;
    EXPECT_TRUE(copy == bare);
    EXPECT_FALSE(copy == inITerm);
}
