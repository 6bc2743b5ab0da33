#include "UI/kit/SecretClipboard.h"

#include <QClipboard>
#include <QMimeData>

namespace pomarel::SecretClipboard {

QMimeData* mimeData(const QString& text)
{
    auto* data = new QMimeData;
    data->setText(text);
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    return data;
}

void copy(const QString& text, QClipboard* clipboard)
{
    clipboard->setMimeData(mimeData(text));
}

void forget(const QString& text, QClipboard* clipboard)
{
    if (clipboard->text() == text)
        clipboard->clear();
}

} // namespace pomarel::SecretClipboard
