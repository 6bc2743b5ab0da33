/*
 * Creates the objects that serve the phone's requests and routes each request kind to one of them.
 * The handlers are built first because the routes capture their pointers. A request then arrives
 * through the bridge's PhoneRequests, is unpacked to its own message type and passed to its
 * handler. Usage and conversation answers go back through the shared send function; the other
 * handlers are given the bridge itself.
 */
#include "Services/Mobile/PhoneHandlers.h"

#include "Services/Mobile/MobileBridge.h"
#include "Services/Mobile/PhoneAnswers.h"
#include "Services/Mobile/PhoneReplies.h"
#include "Services/Mobile/PhoneStops.h"
#include "Services/Mobile/PhoneUsage.h"

namespace pomarel {

PhoneHandlers PhoneHandlers::install(MobileBridge& bridge, PortMonitor& monitor, AppSettings& settings,
    PhoneConversations::Environment conversations)
{
    // The lambdas below outlive this call, so they capture this pointer by value and need the
    // bridge to exist whenever they run.
    MobileBridge* owner = &bridge;
    const auto send = [owner](const RelayMessage& message) { owner->send(message); };
    PhoneHandlers handlers;
    handlers.replies = new PhoneReplies(bridge, settings, owner);
    handlers.stops = new PhoneStops(bridge, monitor, settings, owner);
    handlers.stops->sendSnapshot = [owner] { owner->sendSnapshot(); };
    handlers.answers = new PhoneAnswers(bridge, settings, owner);
    handlers.usage = new PhoneUsage(monitor, settings, {}, send, owner);
    // The bridge is passed last as the QObject parent, which deletes the conversations object with
    // it; the pointer in the returned struct does not own it.
    handlers.conversations = new PhoneConversations(
        settings, std::move(conversations), [owner](const QString& id) { return owner->agent(id); }, send, owner);

    PhoneRequests& requests = bridge.requests();
    requests.route(RelayMessage::Kind::getSnapshot, [owner](const RelayMessage&) { owner->sendSnapshot(); });
    // The result of get() is dereferenced unchecked, so each route relies on receiving only
    // messages of the kind it is registered for.
    requests.route(RelayMessage::Kind::reply,
        [replies = handlers.replies](const RelayMessage& m) { replies->handle(*m.get<RelayMessage::Reply>()); });
    // The handler pointer is captured, not the struct, because handlers is a local that ends with
    // this function.
    requests.route(RelayMessage::Kind::stop,
        [stops = handlers.stops](const RelayMessage& m) { stops->handle(*m.get<RelayMessage::Stop>()); });
    requests.route(RelayMessage::Kind::answer,
        [answers = handlers.answers](const RelayMessage& m) { answers->handle(*m.get<RelayMessage::Answer>()); });
    requests.route(RelayMessage::Kind::getUsageHistory, [usage = handlers.usage](const RelayMessage& m) {
        usage->answer(*m.get<RelayMessage::GetUsageHistory>());
    });
    // history() is a coroutine and may finish after this lambda returns; its answer goes out
    // through send, not as a result here.
    requests.route(RelayMessage::Kind::getHistory, [conversations = handlers.conversations](const RelayMessage& m) {
        conversations->history(*m.get<RelayMessage::GetHistory>());
    });
    requests.route(RelayMessage::Kind::getSkills, [conversations = handlers.conversations](const RelayMessage& m) {
        conversations->skills(*m.get<RelayMessage::GetSkills>());
    });
    return handlers;
}

} // namespace pomarel
