#include "Services/Terminal/KeyTerminals.h"

#include "Services/Terminal/TypedText.h"

namespace pomarel::KeyTerminals {

std::optional<QStringList> keyOnly(const QString& text)
{
    QStringList keys;
    qsizetype i = 0;
    while (i < text.size()) {
        bool arrow = false;
        for (const QString& sequence : arrows) {
            if (QStringView(text).mid(i).startsWith(sequence)) {
                keys.append(sequence);
                i += sequence.size();
                arrow = true;
                break;
            }
        }
        if (arrow)
            continue;
        const char16_t c = text[i].unicode();
        if (!((c >= u'0' && c <= u'9') || c == 0x1b || c == u'\r' || c == u'\t'))
            return std::nullopt;
        keys.append(QString(QChar(c)));
        ++i;
    }
    if (keys.isEmpty())
        return std::nullopt;
    return keys;
}

std::optional<QString> typable(const QString& text, bool takesText)
{
    if (keyOnly(text))
        return text;
    if (!takesText)
        return std::nullopt;
    QString cleaned = TypedText::clean(text);
    if (cleaned.isEmpty())
        return std::nullopt;
    return cleaned;
}

CommandRunner runner(std::chrono::milliseconds timeout)
{
    return [timeout](const QString& executable, const QStringList& arguments, const std::optional<QByteArray>& input) {
        return ProcessRunner::run(executable, arguments, input, timeout);
    };
}

} // namespace pomarel::KeyTerminals
