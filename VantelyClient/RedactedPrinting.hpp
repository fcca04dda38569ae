#pragma once

#include <iosfwd>

// Values that carry user data (keys, input, credentials, clipboard text,
// cursor pictures, paths) print only their type name, "Type(redacted)",
// through every stream and through GoogleTest's printer, so no log line and
// no failing assertion can show what they hold. They have no other printer.
//
//   struct RemoteCredentials { ... };
//   VANTELY_REDACTED_PRINTERS(RemoteCredentials)        // in the header
//   VANTELY_DEFINE_REDACTED_PRINTERS(RemoteCredentials) // in its .cpp

#define VANTELY_REDACTED_PRINTERS(Type)                      \
    std::ostream& operator<<(std::ostream& out, const Type&); \
    void PrintTo(const Type& value, std::ostream* out);

#define VANTELY_DEFINE_REDACTED_PRINTERS(Type)                                          \
    std::ostream& operator<<(std::ostream& out, const Type&) { return out << #Type "(redacted)"; } \
    void PrintTo(const Type& value, std::ostream* out) { *out << value; }
