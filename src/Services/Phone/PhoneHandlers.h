#pragma once

#include "Services/Phone/PhoneConversations.h"
#include "Services/Phone/PhonePrompts.h"

namespace pomarel {

class AppSettings;
class MobileBridge;
class PhoneAnswers;
class PhoneReplies;
class PhoneStops;
class PhoneUsage;
class PortMonitor;

// The services that answer the phone's requests, made once for a bridge, each
// routed to the kinds of request it answers. They are the bridge's children
// and end with it.
struct PhoneHandlers {
    PhoneReplies* replies = nullptr;
    PhoneStops* stops = nullptr;
    PhoneAnswers* answers = nullptr;
    PhoneUsage* usage = nullptr;
    PhoneConversations* conversations = nullptr;
    PhonePrompts* prompts = nullptr;

    static PhoneHandlers install(MobileBridge& bridge, PortMonitor& monitor, AppSettings& settings,
        PhoneConversations::Environment conversations = PhoneConversations::Environment::live(),
        PhonePrompts::Environment prompts = PhonePrompts::Environment::live());
};

} // namespace pomarel
