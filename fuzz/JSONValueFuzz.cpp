// Feeds arbitrary bytes to the JSON reader, the completeness scanner and the
// permission-request recogniser, and checks what must hold for every input:
// a value that was read can be written, reads back equal and writes back the
// same bytes; the scanner agrees with the reader and with itself when fed in
// pieces; a recognised permission request or agent event keeps its parser's
// rules.
#include "Services/Hooks/AgentHookEvent.h"
#include "Services/Hooks/AntigravityHookEvent.h"
#include "Services/Hooks/HookRequest.h"
#include "Services/Hooks/JSONObjectScanner.h"
#include "Shared/JSONValue.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace pomarel;

namespace {

// Aborting makes a broken rule a crash, which the fuzzer records with its input; unlike assert it
// also works in builds that define NDEBUG.
void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "JSONValueFuzz: %s\n", what);
        std::abort();
    }
}

} // namespace

// libFuzzer calls this once per input. The scanner checks run on all bytes, the rest only on input
// the reader accepts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(data, qsizetype(size));

    const JSONObjectScanner::State state = JSONObjectScanner::scan(bytes);
    JSONObjectScanner pieces;
    // The first byte picks the cut, so each input replays the same way. The modulus gives 0 to
    // size, so either piece may be empty: 4 bytes starting with 7 are cut at 7 % 5 = 2. Empty
    // input has no first byte to read.
    const qsizetype split = size ? qsizetype(data[0] % (size + 1)) : 0;
    pieces.feed(bytes.first(split));
    require(pieces.feed(bytes.sliced(split)) == state, "scanner fed in two pieces disagrees");

    const std::optional<JSONValue> value = JSONValue::parse(bytes);
    if (!value)
        return 0;
    // Checked in one direction only: a complete scan of bytes the reader refuses passes, and
    // values other than objects are exempt.
    require(!value->isObject() || state == JSONObjectScanner::State::Complete, "object read but scanner not complete");

    const std::optional<QByteArray> compact = value->encoded();
    require(compact.has_value(), "a value that was read cannot be written");
    const std::optional<JSONValue> again = JSONValue::parse(*compact);
    require(again && *again == *value, "written value reads back different");
    // Both sides are optionals and compact is known to hold bytes, so a failed second write fails
    // here too.
    require(again->encoded() == compact, "written bytes are not stable");
    const std::optional<QByteArray> pretty = value->encoded(JSONValue::Format::Pretty);
    require(pretty && JSONValue::parse(*pretty) == value, "pretty form reads back different");
    (void)value->any();

    // The three recognisers are tried independently, so one value may pass through more than one
    // of them.
    if (const std::optional<HookRequest> request = HookRequest::from(*value)) {
        require(!request->sessionId.isEmpty() && !request->toolName.isEmpty(), "empty id or tool name accepted");
        require(request->toolInput.isObject(), "tool input is not an object");
        require(!request->suggestions || !request->suggestions->isNull(), "null suggestions kept");
        require(!request->caller, "caller set by parsing");
        require((*value)[u"hook_event_name"] == JSONValue("PermissionRequest"), "other event accepted");
        // Compares optionals, so a request no longer recognised after the round trip fails as
        // well.
        require(HookRequest::from(*again) == request, "recognition differs after a round trip");
    }
    if (const std::optional<AgentHookEvent> event = AgentHookEvent::from(*value)) {
        require(AgentHookEvent::events(event->source).contains(event->event), "event name not of its source");
        require(event->payload.isObject() && !event->caller, "bad payload or caller");
        (void)event->effect();
    }
    if (const std::optional<AntigravityHookEvent> event = AntigravityHookEvent::from(*value)) {
        require(!event->conversationId.isEmpty() && !event->caller, "bad conversation or caller");
        require(!event->invocation || *event->invocation >= 0, "negative invocation");
        require(!event->args || event->args->isObject(), "tool arguments not an object");
        // A fixed time instead of the clock keeps a failing input reproducible.
        const auto effect = event->effect(QDateTime::fromSecsSinceEpoch(0));
        require(!effect.second || effect.second->args.isObject(), "tool call without object arguments");
        if (effect.second)
            (void)effect.second->question();
    }
    return 0;
}
