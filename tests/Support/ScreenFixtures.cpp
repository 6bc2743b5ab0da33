/*
 * Pairs each screen text in a folder with the JSON file of the same base name.
 */
#include "Support/ScreenFixtures.h"

#include "Support/TestPaths.h"

#include <QDir>
#include <QFile>

namespace pomarel::test {

namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QList<ScreenFixture> screenFixtures(const QString& kind)
{
    const QDir folder(sourceDir() + QStringLiteral("/tests/Services/Asks/screens/") + kind);
    QList<ScreenFixture> out;
    for (const QString& name : folder.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name)) {
        // Drops the four characters of ".txt": "menu.txt" gives the base "menu" and the partner
        // "menu.json".
        const QString base = name.chopped(4);
        const auto expected = JSONValue::parse(contents(folder.filePath(base + QStringLiteral(".json"))));
        // A partner that does not parse leaves the screen listed, with a default JSONValue.
        out.append(
            {kind + u'/' + base, QString::fromUtf8(contents(folder.filePath(name))), expected.value_or(JSONValue())});
    }
    return out;
}

} // namespace pomarel::test
