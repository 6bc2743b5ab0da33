#pragma once

#include <QDateTime>
#include <QObject>
#include <optional>

namespace pomarel {

// What the panel shell reads of the monitor and asks of it: the lengths of
// its port and agent lists, the time of its last full refresh, a refresh, and
// whether a panel is on screen. The application hands the panel an adapter
// over the monitor; tests hand it a fake. Main thread only.
class PanelMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Every listening process (all sections).
    virtual int portCount() const = 0;
    // Every agent row, before filter and search.
    virtual int agentCount() const = 0;
    // When the last full refresh finished; none before the first.
    virtual std::optional<QDateTime> lastUpdated() const = 0;
    // Starts a full refresh and returns at once.
    virtual void refresh() = 0;
    // One more (true) or one fewer (false) panel on screen; the monitor
    // refreshes more often while any is.
    virtual void setPanelOpen(bool open) = 0;

Q_SIGNALS:
    void portsChanged();
    void agentsChanged();
    void lastUpdatedChanged();
};

} // namespace pomarel
