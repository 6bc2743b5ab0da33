#pragma once

// Lets GoogleTest print phone message records (entries, skills, subagents,
// prompt results)
// in failure messages as their JSON text.
#include "Shared/RelayMessage.h"

#include <ostream>

namespace pomarel {

template <typename Record> void printRecord(const Record& record, std::ostream* out)
{
    if (const auto bytes = RelayMessage::encodedRecord(record))
        *out << bytes->toStdString();
    else
        *out << "(unwritable record)";
}

inline void PrintTo(const RelayMessage::Entry& entry, std::ostream* out)
{
    printRecord(entry, out);
}
inline void PrintTo(const RelayMessage::Skill& skill, std::ostream* out)
{
    printRecord(skill, out);
}
inline void PrintTo(const RelayMessage::Subagent& subagent, std::ostream* out)
{
    printRecord(subagent, out);
}
inline void PrintTo(const RelayMessage::PromptResult& result, std::ostream* out)
{
    printRecord(result, out);
}

} // namespace pomarel
