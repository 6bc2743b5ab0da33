#pragma once

#include <QObject>

class QSocketNotifier;

namespace pomarel {

// Turns SIGTERM and SIGINT into a signal on the main thread (through a
// self-pipe), so the program quits in order when the session ends or the user
// interrupts it. One instance per process.
class QuitSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    // Whether the handlers are installed.
    bool isInstalled() const { return m_notifier != nullptr; }

Q_SIGNALS:
    // The process received `signalNumber`.
    void received(int signalNumber);

private:
    void drain();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace pomarel
