/*
 * Decides from the command line whether the process ends at once or goes on to start. The list
 * form of settle walks the arguments in order and stops at the first that settles the matter: help
 * or version text gives exit code 0, an argument it can't place gives 2. When none does, it
 * returns no value and the caller carries on. The argc/argv form only converts its input and hands
 * it to the list form.
 */
#include "PomarelApp/CommandLine.h"

#include "Platform/SingleInstance.h"
#include "Platform/XdgPaths.h"
#include "PomarelApp/PomarelApp.h"
#include "Services/Settings/UserDefaults.h"

#include <QCoreApplication>
#include <QString>

namespace pomarel::CommandLine {

namespace {

// Qt's own options, which the application object takes off the command line,
// by their names without the leading dash (Qt takes two as well). Those that
// take a value take the next argument, or, for the few Qt reads so, the text
// after "=".
struct QtOption {
    const char* name;
    bool takesValue;
};
// An option missing here is refused as unknown with exit code 2. A wrong takesValue makes settle
// either judge the option's value as an argument of its own or skip the argument after it
// unchecked.
constexpr QtOption qtOptions[] = {
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"display", true},
    {"geometry", true},
    {"qwindowgeometry", true},
    {"qwindowicon", true},
    {"icon", true},
    {"qwindowtitle", true},
    {"title", true},
    {"session", true},
    {"style", true},
    {"stylesheet", true},
    {"reverse", false},
    {"widgetcount", false},
    {"nograb", false},
    {"dograb", false},
};
// The "=" is part of each prefix, so "style=fusion" matches and "stylefusion" doesn't.
// "qmljsdebugger" is in this table alone, so without its "=" it is refused.
constexpr const char* qtOptionsWithEquals[] = {"style=", "stylesheet=", "qmljsdebugger="};

// How many arguments the Qt option `name` (its dashes removed) takes up with
// its value: 1 or 2; 0 when Qt has no such option.
int qtOptionLength(const QString& name)
{
    // Whole names are compared: "style" counts 2 with its value, while "style=fusion" matches
    // nothing here and falls through to the prefixes, which count 1.
    for (const QtOption& option : qtOptions)
        if (name == QLatin1String(option.name))
            return option.takesValue ? 2 : 1;
    for (const char* prefix : qtOptionsWithEquals)
        if (name.startsWith(QLatin1String(prefix)))
            return 1;
    return 0;
}

QString usage()
{
    // Both paths go into one arg() call, which fills %1 and %2 in a single pass, so a "%2" inside
    // the first path stays as it is.
    return QCoreApplication::translate("CommandLine",
        "Usage: pomarel [URL...]\n"
        "       pomarel --help | --version\n"
        "\n"
        "Pomarel shows the coding agents and dev servers running on this computer from\n"
        "the system tray. With no argument it starts, or brings the running copy's panel\n"
        "forward. It needs a graphical session (X11, or Wayland through XWayland).\n"
        "\n"
        "  URL...          hand agent-event URLs to the running copy and return at once,\n"
        "                  as agents' hooks do. Their form:\n"
        "                    pomarel://agent-event?e=<start|stop|input>&pid=<pid>\n"
        "                  With no copy running, a URL that an agent's own hook hands\n"
        "                  over starts Pomarel in the background; any other does nothing.\n"
        "  -h, --help      print this help and exit\n"
        "  --version       print the version and exit\n"
        "\n"
        "Qt's own options (such as -platform xcb or -display :1) are taken as well.\n"
        "\n"
        "Settings: %1\n"
        "          (read at start: an edit made while Pomarel runs applies at its next start)\n"
        "Data:     %2\n"
        "Log:      standard error (started at login: wherever the desktop keeps its programs'\n"
        "          output, such as the systemd journal or ~/.xsession-errors)\n"
        "\n"
        "Environment:\n"
        "  XDG_CONFIG_HOME, XDG_DATA_HOME  where the settings and the data live\n"
        "  CODEX_HOME                      Codex's folder, for its app server's socket (~/.codex)\n"
        "  XCTestConfigurationFilePath     set (to anything): inert mode, for tests; no monitor, no\n"
        "                                  service, and settings of its own, emptied at every start\n"
        "  DISPLAY, QT_QPA_PLATFORM        the X display, or the Qt platform to use instead\n")
        .arg(UserDefaults::standardPath(), XdgPaths::appSupport());
}

QString version()
{
    return QStringLiteral("Pomarel %1\n").arg(QStringLiteral(POMAREL_VERSION));
}

void print(FILE* stream, const QString& text)
{
    // fputs takes the text as plain data, so a percent sign in a path or a quoted argument is
    // printed unchanged.
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

// Order matters: "--help --bogus" prints the help and returns 0, "--bogus --help" returns 2. An
// empty list returns no value.
std::optional<int> settle(const QStringList& arguments, FILE* out, FILE* err)
{
    const QStringList urls = SingleInstance::urlArguments(arguments);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            print(out, usage());
            return 0;
        }
        if (argument == QLatin1String("--version")) {
            print(out, version());
            return 0;
        }
        // Passed over before the error branches below, which would turn a URL down for lacking a
        // dash.
        if (argument == PomarelApp::startedForUrlsArgument || urls.contains(argument))
            continue;
        if (argument.startsWith(QLatin1Char('-'))) {
            // One or two leading dashes are removed; a bare "-" or "--" leaves an empty name,
            // which counts 0 and is refused.
            const int length = qtOptionLength(argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1));
            if (length > 0) {
                // The loop adds the other 1: "-platform" at index 0 has length 2, so i becomes 1,
                // then 2, and "xcb" is never judged. A value missing at the end just ends the
                // loop.
                i += length - 1;
                continue;
            }
            print(err,
                QCoreApplication::translate(
                    "CommandLine", "pomarel: unknown option '%1' (pomarel --help lists the options)\n")
                    .arg(argument));
        } else {
            print(err,
                QCoreApplication::translate(
                    "CommandLine", "pomarel: '%1' is not a URL (pomarel --help lists the arguments)\n")
                    .arg(argument));
        }
        return 2;
    }
    return std::nullopt;
}

std::optional<int> settle(int argc, char** argv)
{
    QStringList arguments;
    // Starts at 1 to leave out the program's own name.
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return settle(arguments);
}

} // namespace pomarel::CommandLine
