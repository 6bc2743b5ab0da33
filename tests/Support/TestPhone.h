#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>

namespace pomarel::test {

// The phone side of the pairing, played by Support/test_phone.py with a
// cryptography library of its own: it scans the pairing QR text, says hello,
// checks the ack, opens the desktop's frames (refusing replays) and seals its
// own. One phone per object; each call waits for the phone's answer.
class TestPhone {
public:
    TestPhone();
    ~TestPhone();
    TestPhone(const TestPhone&) = delete;
    TestPhone& operator=(const TestPhone&) = delete;

    // Sends one command and returns the answer; {"error": ...} when the
    // phone failed or did not answer in time.
    QJsonObject command(const QJsonObject& command);

    // The hello handshake frame for the pairing offered by `qr`.
    QByteArray scan(const QString& qr, const std::optional<QString>& name = std::nullopt);
    // What the phone makes of a frame from the desktop: {"kind": "ack" |
    // "message" | "refused", ...}.
    QJsonObject receive(const QByteArray& frame);
    // Takes the pairing of `raw` keys and `pairID`, stored by the desktop,
    // as this phone's own.
    void adopt(const QByteArray& raw, const QString& pairID);
    // `text` sealed on the phone's channel, with its next counter or `counter`.
    QByteArray seal(const QString& text, std::optional<quint64> counter = std::nullopt);

private:
    QProcess m_process;
};

} // namespace pomarel::test
