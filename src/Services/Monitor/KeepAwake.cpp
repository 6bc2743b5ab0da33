/*
 * Turns repeated wishes to stay awake into at most one held assertion. update() records the latest
 * wish, and the reply to acquire() is judged against that wish when it arrives, not against the
 * one that started the request.
 */
#include "Services/Monitor/KeepAwake.h"

#include <QPointer>

namespace pomarel {

KeepAwake::KeepAwake(QObject* parent)
    : KeepAwake(std::make_unique<LogindIdleSleepInhibitor>(), parent)
{ }

KeepAwake::KeepAwake(std::unique_ptr<IdleSleepInhibitor> inhibitor, QObject* parent)
    : QObject(parent)
    , m_inhibitor(std::move(inhibitor))
{ }

KeepAwake::~KeepAwake() = default;

void KeepAwake::update(bool active)
{
    m_wanted = active;
    if (!active) {
        if (m_assertionID != 0)
            m_inhibitor->release(m_assertionID);
        m_assertionID = 0;
        setActive(false);
        return;
    }
    if (m_isActive || m_requesting)
        return;

    // Set before the call, so that a reply delivered from within acquire() can still clear it.
    m_requesting = true;
    QPointer<KeepAwake> self(this);
    m_inhibitor->acquire(reason(), [self](std::uint32_t hold) {
        if (!self)
            return;
        self->m_requesting = false;
        if (hold == 0)
            return;
        // The wish may have changed while waiting. Off and on again before the reply still accepts
        // this grant.
        if (!self->m_wanted || self->m_isActive) {
            self->m_inhibitor->release(hold);
            return;
        }
        self->m_assertionID = hold;
        self->setActive(true);
    });
}

void KeepAwake::setActive(bool active)
{
    if (m_isActive == active)
        return;
    m_isActive = active;
    Q_EMIT isActiveChanged(active);
}

} // namespace pomarel
