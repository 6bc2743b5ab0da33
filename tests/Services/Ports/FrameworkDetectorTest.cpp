#include "Services/Ports/FrameworkDetector.h"

#include <gtest/gtest.h>

using namespace pomarel;

TEST(FrameworkDetector, FirstMatchingRuleWins)
{
    struct Case {
        QStringList arguments;
        const char* name;
        std::optional<QString> label;
    };
    const auto s = [](const char* text) { return QString::fromUtf8(text); };
    const QList<Case> cases {
        {{s("node"), s("node_modules/.bin/next"), s("next"), s("dev")}, "node", s("Next.js")},
        // "next dev" needs the two words together; the joined command line has them.
        {{s("node"), s("next dev")}, "node", s("Next.js")},
        {{s("node"), s("storybook"), s("webpack"), s("serve")}, "node", s("Storybook")},
        {{}, "vite", s("Vite")},
        {{s("/usr/bin/node"), s("/app/node_modules/.bin/vite")}, "node", s("Vite")},
        {{s("ruby"), s("/gems/puma-6/bin/puma")}, "ruby", s("Rails")},
        {{s("python3"), s("-m"), s("uvicorn"), s("main:app")}, "python3", s("FastAPI")},
        {{s("python3"), s("manage.py"), s("runserver")}, "python3", s("Django")},
        // "-mcp" in a package name beats every later rule, Next.js included.
        {{s("node"), s("@acme/files-mcp"), s("next dev")}, "node", s("MCP")},
        {{s("node"), s("/x/.bin/serve "), s("-l")}, "node", s("serve")},
        {{s("NODE"), s("NODEMON")}, "Node", s("nodemon")},
        // " vite" needs a word start: "invite" in an argument is not Vite.
        {{s("node"), s("invite-server.js")}, "node", std::nullopt},
        {{s("python3"), s("-m"), s("http.server")}, "python3", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameworkDetector::detect(c.arguments, s(c.name)), c.label) << c.arguments.join(' ').toStdString();
}
