/*
 * Checks which texts are accepted as a server address and which scheme the address then gets.
 * Loopback addresses use plain http and ws; the other accepted ones use https and wss, even when
 * they merely resemble a local name. The second test builds request URLs from outside identifiers
 * and checks that such a text cannot add or remove path segments. Both tests run over tables in
 * which a null URL means the text must be refused.
 */
#include "Shared/ServerHost.h"

#include <gtest/gtest.h>

using namespace pomarel;

TEST(ServerHost, ReadsHostAndPortAndDecidesWhereTlsIsLeftOut)
{
    // Accepted text is normalised: host names become lower case and 0:0:0:0:0:0:0:1 is shortened
    // to ::1. An explicit port is kept even where it is the default, as with 443. Ports run from 1
    // to 65535, so 0 and 65536 are refused, and an IPv6 address needs its brackets.
    const struct {
        const char* text;
        const char* http; // the http base URL; nothing: refused
        const char* ws;
    } cases[] = {
        {"localhost", "http://localhost", "ws://localhost"},
        {"localhost:8080", "http://localhost:8080", "ws://localhost:8080"},
        {"LocalHost:8080", "http://localhost:8080", "ws://localhost:8080"},
        {"127.0.0.1", "http://127.0.0.1", "ws://127.0.0.1"},
        {"127.0.0.1:8080", "http://127.0.0.1:8080", "ws://127.0.0.1:8080"},
        {"127.255.3.9:1", "http://127.255.3.9:1", "ws://127.255.3.9:1"},
        {"[::1]", "http://[::1]", "ws://[::1]"},
        {"[::1]:9", "http://[::1]:9", "ws://[::1]:9"},
        {"[0:0:0:0:0:0:0:1]:9", "http://[::1]:9", "ws://[::1]:9"},
        // Names and addresses that only look local go over TLS.
        {"localhost.example.net", "https://localhost.example.net", "wss://localhost.example.net"},
        {"localhostx", "https://localhostx", "wss://localhostx"},
        {"127.example.net", "https://127.example.net", "wss://127.example.net"},
        {"128.0.0.1", "https://128.0.0.1", "wss://128.0.0.1"},
        {"[::2]", "https://[::2]", "wss://[::2]"},
        {"[::ffff:127.0.0.1]", "https://[::ffff:127.0.0.1]", "wss://[::ffff:127.0.0.1]"},
        {"Pomarel.Example.NET:443", "https://pomarel.example.net:443", "wss://pomarel.example.net:443"},
        {"relay-1.example.net", "https://relay-1.example.net", "wss://relay-1.example.net"},
        {"[2001:DB8::1]:8443", "https://[2001:db8::1]:8443", "wss://[2001:db8::1]:8443"},
        // Not a server address: no server.
        {"", nullptr, nullptr},
        {":8080", nullptr, nullptr},
        {"https://example.net", nullptr, nullptr},
        {"example.net/v1", nullptr, nullptr},
        {"user@example.net", nullptr, nullptr},
        {"localhost@example.net", nullptr, nullptr},
        {"example.net?x=1", nullptr, nullptr},
        {"example.net#x", nullptr, nullptr},
        {"example .net", nullptr, nullptr},
        {" example.net", nullptr, nullptr},
        {"example.net\n", nullptr, nullptr},
        {"example.net:", nullptr, nullptr},
        {"example.net:0", nullptr, nullptr},
        {"example.net:65536", nullptr, nullptr},
        {"example.net:80:80", nullptr, nullptr},
        {"example.net:+80", nullptr, nullptr},
        {"example.net.", nullptr, nullptr},
        {"exa_mple.net", nullptr, nullptr},
        {"-example.net", nullptr, nullptr},
        {"example..net", nullptr, nullptr},
        {"ex\u00e4mple.net", nullptr, nullptr},
        {"127.1", nullptr, nullptr},
        {"0177.0.0.1", nullptr, nullptr},
        {"0x7f000001", nullptr, nullptr},
        {"256.0.0.1", nullptr, nullptr},
        {"::1", nullptr, nullptr},
        {"[::1", nullptr, nullptr},
        {"[]", nullptr, nullptr},
        {"[::1]x", nullptr, nullptr},
        {"[fe80::1%eth0]", nullptr, nullptr},
        {"[127.0.0.1]", nullptr, nullptr},
        {"[localhost]", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message; all rows share the same assertions, so the line
        // alone would not tell them apart.
        SCOPED_TRACE(c.text);
        // The table is read as UTF-8 so that the row with a non-ASCII letter reaches the parser as
        // that letter, not as two Latin-1 characters.
        const std::optional<ServerHost> server = ServerHost::parse(QString::fromUtf8(c.text));
        if (!c.http) {
            EXPECT_FALSE(server.has_value());
            // A refused row has no server to ask, so it must not reach the dereferences below.
            continue;
        }
        ASSERT_TRUE(server.has_value());
        EXPECT_EQ(server->httpBase().toString().toStdString(), c.http);
        EXPECT_EQ(server->webSocketBase().toString().toStdString(), c.ws);
        // The expected answer is derived from the table's scheme. The colon matters, since
        // "https:" also starts with "http".
        EXPECT_EQ(server->isLoopback(), QByteArray(c.http).startsWith("http:"));
        // The address reads back the same.
        EXPECT_EQ(ServerHost::parse(server->authority()), server);
    }
}

TEST(ServerHost, OutsideTextsStayOnePathSegment)
{
    // Dereferenced at once, so this text has to be one that parse() accepts.
    const ServerHost server = *ServerHost::parse(u"127.0.0.1:9");
    // The slash in "a/b" becomes %2F and stays inside its segment, and "../me" is one odd name
    // rather than a step up. A bare "." or ".." is refused, because URL rules treat these as steps
    // even when the dots are percent-encoded. An empty text would leave two slashes in a row.
    const struct {
        const char* id;
        const char* url; // nothing: refused
    } cases[] = {
        {"team-1", "http://127.0.0.1:9/v1/teams/team-1/stats"},
        {"a/b", "http://127.0.0.1:9/v1/teams/a%2Fb/stats"},
        {"../me", "http://127.0.0.1:9/v1/teams/..%2Fme/stats"},
        {"a?b#c d", "http://127.0.0.1:9/v1/teams/a%3Fb%23c%20d/stats"},
        {"100%", "http://127.0.0.1:9/v1/teams/100%25/stats"},
        {".", nullptr},
        {"..", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::optional<QString> segment = ServerHost::pathSegment(QString::fromUtf8(c.id));
        if (!c.url) {
            EXPECT_FALSE(segment.has_value());
            continue;
        }
        ASSERT_TRUE(segment.has_value());
        // The segment arrives already encoded and must not be encoded again: "100%" has to end as
        // 100%25, not 100%2525.
        const QUrl url = server.httpUrl(QStringLiteral("/v1/teams/") + *segment + QStringLiteral("/stats"));
        EXPECT_TRUE(url.isValid());
        // FullyEncoded shows the escapes as they are sent; the default form of toString() would
        // turn %20 back into a space.
        EXPECT_EQ(url.toString(QUrl::FullyEncoded).toStdString(), c.url);
    }
}
