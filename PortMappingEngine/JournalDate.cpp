/*
 * Reads the wall clock into a JournalDate and carries the date to and from JSON as its one double,
 * with no conversion of epoch.
 */
#include "PortMappingEngine/JournalDate.hpp"

#include <time.h>

#include "Platform/Coding/Codec.hpp"

namespace vantely {

JournalDate JournalDate::now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A tv_nsec of 500000000 adds 0.5 s.
    return fromUnixSeconds(static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9);
}

}  // namespace vantely

namespace vantely::coding {

JSON Codec<JournalDate>::encode(const JournalDate& date) {
    return Codec<double>::encode(date.secondsSinceReferenceDate);
}

JournalDate Codec<JournalDate>::decode(const JSON& json) { return JournalDate{Codec<double>::decode(json)}; }

}  // namespace vantely::coding
