/*
 * Converts between bytes and Base64 text; decode() first rewrites its input as padded standard
 * Base64, so that Qt's strict decoder has one form to judge.
 */
#include "Shared/Base64Url.h"

namespace pomarel::Base64Url {

QString encode(QByteArrayView bytes)
{
    return QString::fromLatin1(
        bytes.toByteArray().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> decode(QStringView text)
{
    QByteArray standard;
    // Three more bytes hold the longest padding added below.
    standard.reserve(text.size() + 3);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'-')
            standard.append('+');
        else if (u == u'_')
            standard.append('/');
        else if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'+'
                 || u == u'/' || u == u'=')
            standard.append(char(u));
        else
            return std::nullopt;
    }
    // The 43 characters of a 32-byte key get one "=" here; five characters would get three, which
    // the check below refuses.
    while (standard.size() % 4 != 0)
        standard.append('=');
    // "=" only at the end, at most two of them.
    const qsizetype firstPad = standard.indexOf('=');
    if (firstPad >= 0) {
        const qsizetype pads = standard.size() - firstPad;
        // Counts differ when something follows a "=": "ab=c" has two characters from the first one
        // on but one "=".
        if (pads > 2 || standard.sliced(firstPad).count(QByteArrayView("=")) != pads)
            return std::nullopt;
    }
    QByteArray::FromBase64Result result
        = QByteArray::fromBase64Encoding(standard, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return std::move(result.decoded);
}

} // namespace pomarel::Base64Url
