/*
 * Turns lsof field output into listening sockets and established ports per process. The scan cuts
 * the text into lines and feeds the non-empty ones to the parser, which keeps the current process
 * and one pending file as state. A pending file is stored only when the next file, name or process
 * begins, or at the end, because its state arrives after its name. The name and state are held as
 * views, so the scanned text must outlive the parser.
 */
#include "Services/Ports/LsofParser.h"

#include <QSet>
#include <limits>

namespace pomarel::LsofParser {

namespace {

// A decimal number of ASCII digits only, within `max`.
template <typename T> std::optional<T> parseDecimal(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < u'0' || u > u'9')
            return std::nullopt;
        value = value * 10 + (u - u'0');
        if (value > quint64(std::numeric_limits<T>::max()))
            return std::nullopt;
    }
    return T(value);
}

class Parser {
public:
    // The line must not be empty, since its first character is read unchecked; the scan loop skips
    // empty ones.
    void line(QStringView text)
    {
        const QChar id = text.front();
        const QStringView value = text.mid(1);
        switch (id.unicode()) {
        case u'p':
            // The pending file belongs to the previous process, so it is stored before the pid,
            // command and uid change.
            finishFile();
            m_pid = parseDecimal<qint32>(value);
            m_command.clear();
            m_uid.reset();
            break;
        case u'c':
            m_command = value.toString();
            break;
        case u'u':
            m_uid = parseDecimal<quint32>(value);
            break;
        case u'f':
            finishFile();
            break;
        case u'n':
            finishFile();
            m_name = value;
            m_hasName = true;
            break;
        case u'T':
            if (value.startsWith(u"ST="))
                m_state = value.mid(3);
            break;
        default:
            break;
        }
    }

    LsofScan finish()
    {
        finishFile();
        return std::move(m_scan);
    }

private:
    void finishFile()
    {
        const bool hasName = m_hasName;
        const QStringView name = m_name;
        const std::optional<QStringView> state = m_state;
        m_hasName = false;
        m_name = {};
        m_state.reset();
        // Without a valid pid the file is dropped, so a malformed "p" line discards the files up
        // to the next one.
        if (!m_pid || !hasName)
            return;
        const auto address = splitAddress(name);
        if (!address)
            return;
        // A file with no state line counts as listening.
        const QStringView effective = state.value_or(QStringView(u"LISTEN"));
        if (effective == u"LISTEN") {
            // One process holding *:3000 through two descriptors yields "12|*|3000" twice and is
            // listed once.
            QString key = QString::number(*m_pid) + QLatin1Char('|') + address->first + QLatin1Char('|')
                + QString::number(address->second);
            if (!m_seen.contains(key)) {
                m_seen.insert(std::move(key));
                m_scan.listening.append(ListeningSocket {*m_pid, m_command, m_uid, address->first, address->second});
            }
        } else if (effective == u"ESTABLISHED") {
            // The key keeps the whole name, peer included, so two clients of port 3000 add 3000
            // twice, once per connection.
            QString key = QString::number(*m_pid) + QLatin1Char('|');
            key.append(name);
            if (!m_seen.contains(key)) {
                m_seen.insert(std::move(key));
                m_scan.established[*m_pid].append(address->second);
            }
        }
    }

    std::optional<qint32> m_pid;
    QString m_command;
    std::optional<quint32> m_uid;
    bool m_hasName = false;
    QStringView m_name;
    std::optional<QStringView> m_state;
    QSet<QString> m_seen;
    LsofScan m_scan;
};

} // namespace

LsofScan scan(QStringView output)
{
    Parser parser;
    qsizetype start = 0;
    const qsizetype size = output.size();
    while (start < size) {
        qsizetype end = output.indexOf(u'\n', start);
        if (end < 0)
            end = size;
        if (end > start)
            parser.line(output.mid(start, end - start));
        // When the last line has no newline, end equals size and this step ends the loop.
        start = end + 1;
    }
    return parser.finish();
}

std::optional<std::pair<QString, qint64>> splitAddress(QStringView name)
{
    // The local end is the first non-empty piece between "->" separators.
    QStringView local = name;
    qsizetype from = 0;
    while (from <= name.size()) {
        qsizetype arrow = name.indexOf(u"->", from);
        const qsizetype end = arrow < 0 ? name.size() : arrow;
        if (end > from) {
            local = name.mid(from, end - from);
            break;
        }
        if (arrow < 0)
            break;
        from = arrow + 2;
    }
    // The last colon is used because IPv6 hosts contain colons: "[::1]:8080" splits into "[::1]"
    // and 8080.
    const qsizetype colon = local.lastIndexOf(u':');
    if (colon < 0)
        return std::nullopt;
    const auto port = parseDecimal<qint64>(local.mid(colon + 1));
    if (!port)
        return std::nullopt;
    return std::pair {local.left(colon).toString(), *port};
}

} // namespace pomarel::LsofParser
