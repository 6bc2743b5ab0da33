// The start-up anchor: the least a Qt Widgets program does to put an icon in
// the tray. It shows the icon and waits, polling every 2 ms as Pomarel does,
// until the tray host has taken it in (its place changes), then writes
// "tray icon shown" to standard error and runs until it is ended.

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::darkGreen);
    QSystemTrayIcon tray {QIcon(pixmap)};
    tray.show();
    const QRect undocked = tray.geometry();
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (tray.geometry() == undocked && waited.elapsed() < 2000)
            return;
        poll.stop();
        std::fprintf(stderr, "tray icon shown\n");
        std::fflush(stderr);
    });
    poll.start();
    return QApplication::exec();
}
