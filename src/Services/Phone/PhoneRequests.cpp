/*
 * Keeps one handler slot per message kind and passes each incoming request to the handler in its
 * slot. isRequest() guards both ends: route() won't fill a slot for a kind the phone doesn't send,
 * and dispatch() ignores such a message.
 */
#include "Services/Phone/PhoneRequests.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPhone)

namespace pomarel {

PhoneRequests::PhoneRequests()
    : unrouted([](const RelayMessage& message) {
        qCInfo(lcPhone).noquote() << "phone request" << RelayMessage::typeName(message.kind())
                                  << "dropped: nothing answers it here";
    })
{
}

bool PhoneRequests::isRequest(RelayMessage::Kind kind)
{
    using Kind = RelayMessage::Kind;
    // There is no default label, so a compiler can warn when a new kind is missing from the list.
    // The return after the switch covers values outside the enum.
    switch (kind) {
    case Kind::getSnapshot:
    case Kind::reply:
    case Kind::stop:
    case Kind::answer:
    case Kind::subscribe:
    case Kind::unsubscribe:
    case Kind::getHistory:
    case Kind::getSkills:
    case Kind::prompt:
    case Kind::getUsageHistory:
        return true;
    case Kind::snapshot:
    case Kind::event:
    case Kind::replyResult:
    case Kind::answerResult:
    case Kind::history:
    case Kind::delta:
    case Kind::promptResult:
    case Kind::skills:
    case Kind::screen:
    case Kind::usageHistory:
        return false;
    }
    return false;
}

bool PhoneRequests::route(RelayMessage::Kind kind, Handler handler)
{
    if (!isRequest(kind)) {
        qCWarning(lcPhone).noquote() << "not routed:" << RelayMessage::typeName(kind)
                                     << "is sent to the phone, never by it";
        return false;
    }
    // The kind's number is the index and isn't range checked, so every kind must stay below
    // kindCount.
    Handler& slot = m_handlers[std::size_t(kind)];
    if (slot) {
        qCWarning(lcPhone).noquote() << "not routed:" << RelayMessage::typeName(kind) << "has its handler already";
        return false;
    }
    // An empty handler leaves the slot free for a later route().
    if (!handler)
        return false;
    slot = std::move(handler);
    return true;
}

bool PhoneRequests::isRouted(RelayMessage::Kind kind) const
{
    return bool(m_handlers[std::size_t(kind)]);
}

void PhoneRequests::dispatch(const RelayMessage& message) const
{
    if (!isRequest(message.kind()))
        return;
    // A request without a handler is dropped silently if unrouted was set empty.
    if (const Handler& handler = m_handlers[std::size_t(message.kind())])
        handler(message);
    else if (unrouted)
        unrouted(message);
}

} // namespace pomarel
