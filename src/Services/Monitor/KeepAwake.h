#pragma once

#include "Platform/IdleSleepInhibitor.h"

#include <QObject>
#include <cstdint>
#include <memory>

namespace pomarel {

// Holds the one assertion that keeps the computer from idle sleep while an
// agent works. The agent update says at every pass whether it must be held;
// quitting releases it. A refused or unreachable inhibitor leaves it inactive
// and the next activation tries again; nothing is reported to the user.
class KeepAwake : public QObject {
    Q_OBJECT
public:
    // The reason shown wherever the system lists what keeps it awake.
    static QString reason() { return QStringLiteral("Pomarel: an AI coding agent is working"); }

    // Keeps the computer awake through logind.
    explicit KeepAwake(QObject* parent = nullptr);
    explicit KeepAwake(std::unique_ptr<IdleSleepInhibitor> inhibitor, QObject* parent = nullptr);
    ~KeepAwake() override;

    // Takes or releases the assertion so that it is held exactly when `active`.
    // While a request is under way another activation does not ask again; a
    // grant that arrives after a deactivation is released at once.
    void update(bool active);

    bool isActive() const { return m_isActive; }
    // The held assertion's id; 0 when none is held.
    std::uint32_t assertionID() const { return m_assertionID; }

Q_SIGNALS:
    // The assertion was taken or released (also when a grant arrives later).
    void isActiveChanged(bool active);

private:
    void setActive(bool active);

    std::unique_ptr<IdleSleepInhibitor> m_inhibitor;
    std::uint32_t m_assertionID = 0;
    bool m_isActive = false;
    bool m_requesting = false;
    bool m_wanted = false;
};

} // namespace pomarel
