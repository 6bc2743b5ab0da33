/*
 * Puts a marked text on the clipboard and starts a timer that empties the clipboard only if it
 * still holds that same text.
 */
#include "UI/kit/SecretClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

namespace pomarel::SecretClipboard {

void copy(const QString& secret, std::chrono::milliseconds clearAfter)
{
    auto* data = new QMimeData;
    data->setText(secret);
    data->setData(QLatin1String(hintType), QByteArrayLiteral("secret"));
    // The clipboard takes ownership of the data object, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    // The lambda holds its own copy of the text for the later comparison.
    QTimer::singleShot(clearAfter, qApp, [secret] { clearIfStill(secret); });
}

void clearIfStill(const QString& secret)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
    if (data && data->hasText() && data->text() == secret)
        clipboard->clear(QClipboard::Clipboard);
}

} // namespace pomarel::SecretClipboard
