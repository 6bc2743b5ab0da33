/*
 * Feeds lsof field output to the parser and compares the listening sockets and established
 * connections that come out. The first letter of each line says what it holds: p starts a process,
 * c and u describe it, f starts a file, n names the socket and TST= gives its state. The process
 * therefore carries over from line to line, and a socket can be judged only when a later line or
 * the end of the text closes it. The second test covers the splitting of names alone.
 */
#include "Services/Ports/LsofParser.h"

#include <gtest/gtest.h>

using namespace pomarel;

namespace {

// The uid is optional because an empty or non-numeric u line leaves it absent, which is different
// from 0, the uid of root.
ListeningSocket socket(qint32 pid, const char* command, std::optional<quint32> uid, const char* address, qint64 port)
{
    return ListeningSocket {pid, QString::fromUtf8(command), uid, QString::fromUtf8(address), port};
}

struct ParseCase {
    const char* name;
    const char* output;
    // Compared as a list, so the sockets must come in the order in which the output names them.
    QList<ListeningSocket> listening;
    // Maps a pid to the local ports of its connections, one entry for each distinct name. Pid 9
    // below has three connections, two of them with the same name, and so gets 8000 twice.
    QHash<qint32, QList<qint64>> established;
};

} // namespace

TEST(LsofParser, ParsesFieldOutput)
{
    // A bad p line drops everything up to the next good one, so "pxyz" and the bare "p" both lose
    // their files and only pid 4 remains. The port of twenty nines does not fit into 64 bits and
    // is skipped just like "12a".
    const QList<ParseCase> cases {
        {"empty output", "", {}, {}},
        {"blank lines only", "\n\n", {}, {}},
        {"one listener with queue fields", "p100\ncnode\nu501\nf21\nn*:3000\nTST=LISTEN\nTQR=0\nTQS=0\n",
            {socket(100, "node", 501, "*", 3000)}, {}},
        {"wildcard on IPv4 and IPv6 with one name counts once",
            "p100\ncnode\nu501\nf21\nn*:3000\nTST=LISTEN\nf22\nn*:3000\nTST=LISTEN\n",
            {socket(100, "node", 501, "*", 3000)}, {}},
        {"two addresses of one port are two sockets",
            "p7\ncvite\nu501\nf1\nn127.0.0.1:3000\nTST=LISTEN\nf2\nn[::1]:3000\nTST=LISTEN\n",
            {socket(7, "vite", 501, "127.0.0.1", 3000), socket(7, "vite", 501, "[::1]", 3000)}, {}},
        {"no state line counts as listening", "p5\ncx\nu0\nf3\nn10.0.0.1:80\n", {socket(5, "x", 0, "10.0.0.1", 80)},
            {}},
        {"other states contribute nothing", "p5\ncx\nu0\nf3\nn*:80\nTST=CLOSE_WAIT\n", {}, {}},
        {"established: remote end ignored, distinct names counted, repeats once",
            "p9\ncpython3\nu1\nf4\nn127.0.0.1:8000->127.0.0.1:50000\nTST=ESTABLISHED\n"
            "f5\nn127.0.0.1:8000->127.0.0.1:50001\nTST=ESTABLISHED\n"
            "f6\nn127.0.0.1:8000->127.0.0.1:50001\nTST=ESTABLISHED\n",
            {}, {{9, {8000, 8000}}}},
        {"an n line after an n line finishes the first name", "p3\ncsrv\nu2\nn*:1000\nn*:2000\nTST=LISTEN\n",
            {socket(3, "srv", 2, "*", 1000), socket(3, "srv", 2, "*", 2000)}, {}},
        {"bad pid skips files until the next process", "pxyz\ncbad\nu1\nf1\nn*:1\np\nn*:2\np4\ncgood\nu1\nf1\nn*:3\n",
            {socket(4, "good", 1, "*", 3)}, {}},
        {"empty or bad uid is absent; command resets at each process", "p1\ncfirst\nu\nn*:10\np2\nuabc\nn*:20\n",
            {socket(1, "first", std::nullopt, "*", 10), socket(2, "", std::nullopt, "*", 20)}, {}},
        {"names without a usable port and unknown fields are skipped",
            "p1\ncx\nu1\nRweird\nnnoport\nn*:\nn*:12a\nn*:99999999999999999999\nn[::1]:8080\n",
            {socket(1, "x", 1, "[::1]", 8080)}, {}},
        {"a file without a process is skipped", "n*:1\nTST=LISTEN\n", {}, {}},
        {"same socket of two processes is kept for each", "p1\nca\nu1\nn*:80\np2\ncb\nu1\nn*:80\n",
            {socket(1, "a", 1, "*", 80), socket(2, "b", 1, "*", 80)}, {}},
    };
    for (const ParseCase& c : cases) {
        const LsofScan scan = LsofParser::scan(QString::fromUtf8(c.output));
        // Both results are checked in every case, so a socket that lands in the wrong one is
        // noticed.
        EXPECT_EQ(scan.listening, c.listening) << c.name;
        EXPECT_EQ(scan.established, c.established) << c.name;
    }
}

TEST(LsofParser, SplitsSocketNames)
{
    using Split = std::optional<std::pair<QString, qint64>>;
    // The port follows the last colon of the local end, so the colons inside "[::1]" stay in the
    // address, together with the brackets. Whatever follows "->" is ignored, and "-1" is no port.
    const QList<std::pair<const char*, Split>> cases {
        {"*:3000", std::pair {QStringLiteral("*"), qint64(3000)}},
        {"127.0.0.1:5173", std::pair {QStringLiteral("127.0.0.1"), qint64(5173)}},
        {"[::1]:8080", std::pair {QStringLiteral("[::1]"), qint64(8080)}},
        {"[fe80::1%lo0]:9", std::pair {QStringLiteral("[fe80::1%lo0]"), qint64(9)}},
        {"127.0.0.1:3000->10.1.1.1:443", std::pair {QStringLiteral("127.0.0.1"), qint64(3000)}},
        {"nocolon", std::nullopt},
        {"host:", std::nullopt},
        {"host:-1", std::nullopt},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(LsofParser::splitAddress(QString::fromUtf8(name)), expected) << name;
}
