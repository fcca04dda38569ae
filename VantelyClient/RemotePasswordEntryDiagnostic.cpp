/*
 * Condenses the host's state around one password-entry event into a flat record and writes that
 * record as a single line of text. The constructor takes the few values it keeps out of the
 * keyboard and session states, so the record does not follow later changes to them. Printing goes
 * from the record's operator to the file-local ones for flags, events and wakes, which must stay
 * declared above it to be found.
 */
#include "VantelyClient/RemotePasswordEntryDiagnostic.hpp"

#include <chrono>
#include <ostream>
#include <utility>

namespace vantely {
namespace {

// Holds a reference, so build it inside the printing expression and don't store it beyond the
// optional it wraps.
struct PrintedOptionalBool {
    const std::optional<bool>& value;
};

// Tests presence before value, so a reported false prints "false" and stays distinct from
// "absent".
std::ostream& operator<<(std::ostream& out, PrintedOptionalBool flag) {
    if (!flag.value) return out << "absent";
    return out << (*flag.value ? "true" : "false");
}

std::ostream& operator<<(std::ostream& out, const RemotePasswordEntryDiagnostic::Event& event) {
    using Event = RemotePasswordEntryDiagnostic::Event;
    if (const auto* asked = std::get_if<Event::Asked>(&event.value)) return out << "asked(" << asked->target << ")";
    if (const auto* refused = std::get_if<Event::Refused>(&event.value))
        return out << "refused(" << refused->refusal << ")";
    // With the other two alternatives ruled out, std::get expects Finished; a fourth alternative
    // would need its own branch above, or this throws std::bad_variant_access.
    const auto& finished = std::get<Event::Finished>(event.value);
    return out << "finished(" << finished.target << ", " << finished.result << ")";
}

std::ostream& operator<<(std::ostream& out, const RemotePasswordWake& wake) {
    out << "RemotePasswordWake(nudge: ";
    if (const auto* skip = std::get_if<RemotePasswordWake::Skip>(&wake.nudge.value))
        out << "skipped(" << *skip << ")";
    else
        out << "pointer";
    out << ", keyboardReportsBefore: " << wake.keyboardReportsBefore
        << ", waited: " << std::chrono::duration_cast<std::chrono::milliseconds>(wake.waited).count() << " ms"
        << ", target: ";
    if (wake.target)
        out << *wake.target;
    else
        out << "absent";
    return out << ")";
}

}  // namespace

RemotePasswordEntryDiagnostic::RemotePasswordEntryDiagnostic(Event event, RemoteConnectionID connectionID,
                                                             const RemoteHostKeyboardState& keyboard,
                                                             const RemoteHostSessionMetadata& session,
                                                             std::optional<RemotePasswordWake> wake)
    : connectionID(connectionID),
      event(std::move(event)),
      secureInput(keyboard.secureInput),
      keyboardReports(keyboard.revision),
      isAtLoginWindow(session.isAtLoginWindow),
      screenLock(session.screenLock),
      wake(std::move(wake)) {}

std::ostream& operator<<(std::ostream& out, const RemotePasswordEntryDiagnostic& diagnostic) {
    out << "RemotePasswordEntryDiagnostic(connectionID: " << diagnostic.connectionID.rawValue
        << ", event: " << diagnostic.event << ", secureInput: " << PrintedOptionalBool{diagnostic.secureInput}
        << ", keyboardReports: " << diagnostic.keyboardReports
        << ", isAtLoginWindow: " << PrintedOptionalBool{diagnostic.isAtLoginWindow}
        << ", screenLock: " << diagnostic.screenLock << ", wake: ";
    if (diagnostic.wake)
        out << *diagnostic.wake;
    else
        out << "absent";
    return out << ")";
}

}  // namespace vantely
