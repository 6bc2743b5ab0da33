/*
 * Builds the usage table as CSV text and saves it: csv() passes the text columns through cell()
 * and joins the numbers in as they are, and write() puts the result on disk.
 */
#include "Services/Usage/CSVExporter.h"

#include "Model/TokenCount.h"
#include "Platform/AtomicFile.h"

#include <QStringList>

namespace pomarel::CSVExporter {

QString cell(const QString& value)
{
    QString result = value;
    if (!result.isEmpty()) {
        const QChar first = result.front();
        if (first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' || first == u'\r')
            result.prepend(u'\'');
    }
    // Comes after the apostrophe so that it ends up inside the quotes: =a,b turns into "'=a,b".
    if (result.contains(u',') || result.contains(u'"') || result.contains(u'\n') || result.contains(u'\r')) {
        // Quotes inside are doubled before the outer pair is added, or the outer pair would be
        // doubled with them.
        result.replace(u'"', QStringLiteral("\"\""));
        result = u'"' + result + u'"';
    }
    return result;
}

QString csv(const QList<DayAggregate>& days)
{
    QStringList lines {QStringLiteral(
        "date,project,agent,model,input_tokens,output_tokens,cache_write_tokens,cache_read_tokens,cost_usd")};
    for (const DayAggregate& day : days) {
        for (const DayAggregate::Usage& row : day.usage) {
            lines.append(QStringList {cell(day.day), cell(row.project), cell(row.agent), cell(row.model),
                QString::number(row.input), QString::number(row.output), QString::number(row.cacheWrite),
                QString::number(row.cacheRead), TokenCount::fixed(row.costUSD, 4)}
                    .join(u','));
        }
    }
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

bool write(const QString& path, const QList<DayAggregate>& days, QString* error)
{
    // A link is resolved first, because replacing the given path itself would put a plain file in
    // the link's place.
    const std::optional<QString> target = AtomicFile::linkTarget(path, error);
    if (!target)
        return false;
    return AtomicFile::write(*target, csv(days).toUtf8(), error, 0644);
}

} // namespace pomarel::CSVExporter
