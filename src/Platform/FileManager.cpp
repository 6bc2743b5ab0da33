/*
 * Asks the session bus to show a folder, falling back to the URL handler either at once, without a
 * bus, or later, from the reply's callback.
 */
#include "Platform/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace pomarel::FileManager {

bool showFolder(const QString& folder)
{
    const QFileInfo info(folder);
    // A relative path such as "docs" is refused even where it exists, since its meaning would hang
    // on the current directory.
    if (folder.isEmpty() || !info.isAbsolute() || !info.isDir())
        return false;
    const QUrl url = QUrl::fromLocalFile(info.absoluteFilePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return QDesktopServices::openUrl(url);
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, QStringLiteral("/org/freedesktop/FileManager1"), service, QStringLiteral("ShowFolders"));
    call << QStringList {url.toString()} << QString();
    // Asked without waiting; with no file manager on the bus the folder is
    // opened with the desktop's default handler instead.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    // `url` is captured by copy because the function has returned by the time the reply arrives.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [url](QDBusPendingCallWatcher* done) {
        if (done->isError())
            QDesktopServices::openUrl(url);
        // The watcher has no parent, so it is freed here, deferred because it is still emitting.
        done->deleteLater();
    });
    // True means only that the call was queued; an error may follow up to 5 seconds later.
    return true;
}

} // namespace pomarel::FileManager
