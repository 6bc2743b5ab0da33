#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <optional>

namespace pomarel::test {

// A small Python server of the test's own (a script in tests/Support) that
// listens on a port of the system's choosing on 127.0.0.1 and prints that
// port on its first line. Its standard input stays open: the script ends when
// it closes, so it cannot outlive the test even when the test dies. Stopped
// when the object goes.
class ScriptedServer {
public:
    ScriptedServer(const QString& script, const QStringList& arguments);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    // The port; nothing when the server did not come up.
    std::optional<quint16> port() const { return m_port; }
    QString errors(); // what the server wrote on standard error since the last call

private:
    QProcess m_process;
    std::optional<quint16> m_port;
};

} // namespace pomarel::test
