/*
 * Names the development tool behind a process by searching its command line and name for known
 * pieces of text. detect() joins both into one lowercase string and tries an ordered rule table,
 * which is built on first use and then shared. The order of the rules matters, because the first
 * hit ends the search.
 */
#include "Services/Ports/FrameworkDetector.h"

#include <QList>

namespace pomarel::FrameworkDetector {

namespace {

struct Rule {
    QString label;
    QStringList needles;
};

// Ordered: the first rule with a matching needle wins. Needles that begin or
// end with a blank only match at a word boundary of the haystack, which
// starts with a blank and separates the name by one.
const QList<Rule>& rules()
{
    static const QList<Rule> table = [] {
        const auto s = [](const char* text) { return QString::fromUtf8(text); };
        QList<Rule> list {
            {s("MCP"), {s("-mcp"), s(" mcp"), s("/mcp/"), s("mcp-server"), s("modelcontextprotocol")}},
            {s("Next.js"), {s("next-server"), s("/next/dist/"), s("next dev"), s("next start")}},
            {s("Nuxt"), {s("nuxi"), s("/nuxt/"), s("nuxt dev")}},
            {s("Astro"), {s("/astro/"), s("astro dev")}},
            {s("Remix"), {s("remix dev"), s("/@remix-run/")}},
            {s("SvelteKit"), {s("svelte-kit"), s("@sveltejs/kit")}},
            {s("Gatsby"), {s("gatsby develop"), s("/gatsby/")}},
            {s("Angular"), {s("ng serve"), s("/@angular/cli/")}},
            {s("Storybook"), {s("storybook")}},
            {s("Expo"), {s("expo start"), s("expo run:"), s("/expo/bin/"), s("/.bin/expo"), s("@expo/cli")}},
            {s("Metro"), {s("react-native start"), s("/metro/")}},
            {s("Vite"), {s("/vite/bin/"), s("vite.js"), s("/.bin/vite"), s(" vite")}},
            {s("Webpack"), {s("webpack-dev-server"), s("webpack serve")}},
            {s("Wrangler"), {s("wrangler")}},
            {s("NestJS"), {s("nest start"), s("/@nestjs/cli/")}},
            {s("Django"), {s("manage.py runserver"), s("django")}},
            {s("FastAPI"), {s("uvicorn"), s("fastapi")}},
            {s("Flask"), {s("flask run"), s("/flask")}},
            {s("Rails"), {s("rails server"), s("rails s"), s("puma")}},
            {s("Laravel"), {s("artisan serve")}},
            {s("Hugo"), {s("hugo server")}},
            {s("Jekyll"), {s("jekyll serve")}},
            {s("tsx"), {s("/tsx/"), s("/.bin/tsx")}},
            {s("serve"), {s("/.bin/serve ")}},
            {s("nodemon"), {s("nodemon")}},
        };
        // The haystack is lowercase, so a needle with a capital letter could never match; lowering
        // them here lets new rules be written in any case.
        for (Rule& rule : list) {
            for (QString& needle : rule.needles)
                needle = needle.toLower();
        }
        return list;
    }();
    return table;
}

} // namespace

std::optional<QString> detect(const QStringList& arguments, const QString& name)
{
    // The arguments "node /app/node_modules/.bin/vite" with the name "node" give " node
    // /app/node_modules/.bin/vite node", which matches "/.bin/vite". The blank before the name
    // also lets "/.bin/serve " match when it is the last argument.
    const QString haystack
        = QLatin1Char(' ') + arguments.join(QLatin1Char(' ')).toLower() + QLatin1Char(' ') + name.toLower();
    // A command with both "-mcp" and "vite.js" in it is reported as MCP, as that rule stands
    // earlier. Put specific rules before general ones.
    for (const Rule& rule : rules()) {
        for (const QString& needle : rule.needles) {
            if (haystack.contains(needle))
                return rule.label;
        }
    }
    return std::nullopt;
}

} // namespace pomarel::FrameworkDetector
