/*
 * Builds the services that answer the phone, gives them the bridge as parent and enters each in
 * the bridge's request table. Replies, stops and answers get the bridge itself, while usage,
 * conversations and prompts are handed callbacks that reach it. Conversations are made before
 * prompts, since a prompt asks them which terminal to type into. Afterwards the table picks a
 * handler by the request's kind.
 */
#include "Services/Phone/PhoneHandlers.h"

#include "Services/Phone/MobileBridge.h"
#include "Services/Phone/PhoneAnswers.h"
#include "Services/Phone/PhoneReplies.h"
#include "Services/Phone/PhoneStops.h"
#include "Services/Phone/PhoneUsage.h"

namespace pomarel {

PhoneHandlers PhoneHandlers::install(MobileBridge& bridge, PortMonitor& monitor, AppSettings& settings,
    PhoneConversations::Environment conversations, PhonePrompts::Environment prompts)
{
    // The callbacks below outlive this call, so they copy plain pointers and refer to nothing in
    // this function's frame.
    MobileBridge* owner = &bridge;
    const auto send = [owner](const RelayMessage& message) { owner->send(message); };
    PhoneHandlers handlers;
    handlers.replies = new PhoneReplies(bridge, settings, owner);
    handlers.stops = new PhoneStops(bridge, monitor, settings, owner);
    handlers.stops->sendSnapshot = [owner] { owner->sendSnapshot(); };
    handlers.answers = new PhoneAnswers(bridge, settings, owner);
    handlers.usage = new PhoneUsage(monitor, settings, {}, send, owner);
    handlers.conversations = new PhoneConversations(
        monitor, settings, std::move(conversations), [owner](const QString& id) { return owner->agent(id); }, send,
        [owner](const ProcessKey& agent) { return owner->currentAsk(agent); }, owner);
    PhoneConversations* chat = handlers.conversations;
    chat->onAccessChange = [owner] { owner->snapshotSoon(); };
    // Lets the bridge ask for a row's access when it needs it, so no copy has to be kept in step.
    // The callback set just above asks for a snapshot when access changes.
    owner->access = [chat](const AgentRow& row) { return chat->access(row); };
    // With chat as the receiver, both connections end when it is destroyed. An unsubscribe request
    // leads to the same close().
    QObject::connect(owner, &MobileBridge::conversationEnded, chat, &PhoneConversations::close);
    QObject::connect(owner, &MobileBridge::settingsApplied, chat, &PhoneConversations::settingsChanged);
    // A prompt types into the terminal the open conversation chose for its
    // agent, and is logged by the bridge.
    handlers.prompts = new PhonePrompts(
        settings, std::move(prompts), [owner](const QString& id) { return owner->agent(id); },
        [chat](const AgentRow& row) { return chat->target(row); }, send,
        owner);
    handlers.prompts->onPrompt
        = [owner](const PhonePrompts::Sent& sent) { owner->record(sent.label, sent.text, sent.problem); };

    // Install once per bridge: route() keeps the first handler of a kind, so a second set of
    // services would receive no requests.
    PhoneRequests& requests = bridge.requests();
    requests.route(RelayMessage::Kind::getSnapshot, [owner](const RelayMessage&) { owner->sendSnapshot(); });
    // The kind named in a route must match the type given to get(), as the result is dereferenced
    // without a check.
    requests.route(RelayMessage::Kind::reply,
        [replies = handlers.replies](const RelayMessage& m) { replies->handle(*m.get<RelayMessage::Reply>()); });
    requests.route(RelayMessage::Kind::stop,
        [stops = handlers.stops](const RelayMessage& m) { stops->handle(*m.get<RelayMessage::Stop>()); });
    requests.route(RelayMessage::Kind::answer,
        [answers = handlers.answers](const RelayMessage& m) { answers->handle(*m.get<RelayMessage::Answer>()); });
    requests.route(RelayMessage::Kind::getUsageHistory, [usage = handlers.usage](const RelayMessage& m) {
        usage->answer(*m.get<RelayMessage::GetUsageHistory>());
    });
    requests.route(RelayMessage::Kind::subscribe,
        [chat](const RelayMessage& m) { chat->subscribe(*m.get<RelayMessage::Subscribe>()); });
    requests.route(RelayMessage::Kind::unsubscribe, [chat](const RelayMessage&) { chat->close(); });
    requests.route(RelayMessage::Kind::getHistory,
        [chat](const RelayMessage& m) { chat->history(*m.get<RelayMessage::GetHistory>()); });
    requests.route(RelayMessage::Kind::getSkills,
        [chat](const RelayMessage& m) { chat->skills(*m.get<RelayMessage::GetSkills>()); });
    requests.route(RelayMessage::Kind::prompt,
        [prompts = handlers.prompts](const RelayMessage& m) { prompts->prompt(*m.get<RelayMessage::Prompt>()); });
    // The struct holds plain pointers, so copying or dropping it leaves the services untouched.
    return handlers;
}

} // namespace pomarel
