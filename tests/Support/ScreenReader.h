#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace pomarel::test {

// The accessibility bus on this process's session bus (at-spi-bus-launcher,
// which brings up the registry screen readers ask): what a desktop starts
// for its screen reader. Its files go in a folder of its own, so runs side by
// side never share one. Stopped when the object goes.
class AccessibilityBus {
public:
    AccessibilityBus();
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    // Whether the bus and its registry answer; if not, error() says why.
    bool isUp() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    // What the tests need besides a session bus: empty when all is there,
    // else what is missing.
    static QString missingTools();

private:
    QTemporaryDir m_runtime;
    QProcess m_launcher;
    QString m_error;
};

// A screen reader's view of this program over the real accessibility bus:
// tests/Support/screen_reader.py, run beside it on the same session bus and
// display. Its questions are answered by this program's event loop, which
// turns while it waits.
class ScreenReader {
public:
    // Starts the reader and waits until it finds this program on the bus.
    ScreenReader();
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    bool isReady() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    // The program's windows as the reader lists them: role, name, states.
    QJsonArray windows();
    // Presses Tab through XTest and tells what the focus event named: role,
    // name, description, states and extents; {"none": true} when none came.
    QJsonObject pressTab();
    // The same for other keys, named as xdotool names them ("Down",
    // "shift+F10", "Menu", "space", "Escape").
    QJsonObject press(const QString& keys);
    // Presses keys through XTest and waits for no event.
    void send(const QString& keys);

private:
    QJsonValue ask(const QByteArray& command);

    QProcess m_process;
    QString m_error;
};

} // namespace pomarel::test
