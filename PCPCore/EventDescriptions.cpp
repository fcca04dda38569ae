/*
 * Prints the states, changes, events and outcomes of a port-mapping session as text. Apart from
 * the grant and session event printers, each operator passes its variant, a list of case names and
 * a lambda to printCase, which writes the name and calls the lambda only if the case has a
 * payload. The lambda leaves plain one-field cases to printField and handles the others itself.
 * Printers nest, so a session event contains the text of a server or mapping event.
 */
#include "PCPCore/EventDescriptions.hpp"

#include <chrono>
#include <iomanip>
#include <ostream>

namespace vantely {
namespace {

// Prints seconds since the clock's own epoch with three decimals, so 12.5 seconds becomes
// "12.500s". The figure serves to compare instants and is not a time of day.
std::ostream& printInstant(std::ostream& out, runtime::ContinuousInstant instant) {
    auto seconds = std::chrono::duration<double>(instant.time_since_epoch()).count();
    return out << std::fixed << std::setprecision(3) << seconds << "s" << std::defaultfloat;
}

// Takes the optional itself, so that callers need no check for an absent address. It returns the
// stream, which lets them go on printing after it.
std::ostream& printAddress(std::ostream& out, const std::optional<InternetAddress>& address) {
    if (!address) return out << "no address";
    return out << *address;
}

/// "name" for a case without payload, "name(...)" with what `payload` prints.
template <class Value, std::size_t N, class Payload>
std::ostream& printCase(std::ostream& out, const Value& value, const char* const (&names)[N], Payload payload) {
    // The variant's index picks the name, so each array must list one name per alternative in the
    // variant's order. An alternative inserted in the middle shifts the names of those after it.
    out << names[value.index()];
    std::visit(
        [&](const auto& chosen) {
            using Chosen = std::decay_t<decltype(chosen)>;
            // For a payload-free case this branch is discarded at compile time, so the callers'
            // lambdas are not instantiated for it and need no code for cases without fields.
            if constexpr (!std::is_base_of_v<PayloadFreeCase<Chosen>, Chosen>) {
                out << "(";
                payload(chosen);
                out << ")";
            }
        },
        value);
    return out;
}

/// The one field of a case.
template <class Case>
void printField(std::ostream& out, const Case& chosen) {
    // The lambda takes one argument, so fields() must hold exactly one element. A case with two
    // fields does not compile here and needs its own branch in the caller.
    std::apply([&](const auto& field) { out << field; }, chosen.fields());
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ServerState& state) {
    static const char* const names[] = {"idle", "probing", "ready", "unresponsive", "unusable"};
    return printCase(out, state.value, names, [&](const auto& chosen) { printField(out, chosen); });
}

std::ostream& operator<<(std::ostream& out, const ServerChange& change) {
    static const char* const names[] = {"becameReady",  "renegotiating", "restarted",
                                        "unresponsive", "unusable",      "externalAddressChanged"};
    return printCase(out, change.value, names, [&](const auto& chosen) {
        using Chosen = std::decay_t<decltype(chosen)>;
        // The address may be absent, which printAddress puts into words.
        if constexpr (std::is_same_v<Chosen, ServerChange::ExternalAddressChanged>)
            printAddress(out, chosen.address);
        else
            printField(out, chosen);
    });
}

// With no external address, a grant on port 8080 for an hour reads, after the wire, "no address
// port 8080 for 3600 s from 12.500s".
std::ostream& operator<<(std::ostream& out, const MappingGrant& grant) {
    out << grant.wire << " ";
    printAddress(out, grant.externalAddress) << " port " << grant.externalPort << " for " << grant.lifetime
                                             << " s from ";
    return printInstant(out, grant.grantedAt);
}

std::ostream& operator<<(std::ostream& out, const MappingFailure& failure) {
    static const char* const names[] = {"refused", "refusedByNATPMP", "suggestedPortUnavailable",
                                        "serverUnresponsive", "serverUnusable"};
    return printCase(out, failure.value, names, [&](const auto& chosen) {
        using Chosen = std::decay_t<decltype(chosen)>;
        // Prints the result's underlying value, so the result type needs no printer of its own
        // here.
        if constexpr (std::is_same_v<Chosen, MappingFailure::RefusedByNATPMP>)
            out << chosen.result.rawValue;
        else
            printField(out, chosen);
    });
}

std::ostream& operator<<(std::ostream& out, const DeletionOutcome& outcome) {
    static const char* const names[] = {"notCreated", "confirmed", "expiresBy", "unconfirmed"};
    // There is no branch by type: every outcome with a payload must have a member called instant,
    // or this stops compiling.
    return printCase(out, outcome.value, names, [&](const auto& chosen) { printInstant(out, chosen.instant); });
}

std::ostream& operator<<(std::ostream& out, const MappingEvent& event) {
    static const char* const names[] = {"granted", "changed", "retrying", "failed", "unconfirmed", "expired",
                                        "deleted"};
    return printCase(out, event.value, names, [&](const auto& chosen) {
        using Chosen = std::decay_t<decltype(chosen)>;
        // The delay is converted to fractional seconds, so 1500 ms reads "after: 1.5s". Failed, in
        // the next branch, has two values to print, more than printField accepts.
        if constexpr (std::is_same_v<Chosen, MappingEvent::Retrying>)
            out << "after: " << std::chrono::duration<double>(chosen.after).count() << "s";
        else if constexpr (std::is_same_v<Chosen, MappingEvent::Failed>)
            out << chosen.failure << ", routerMayHoldMapping: " << std::boolalpha << chosen.routerMayHoldMapping;
        else
            printField(out, chosen);
    });
}

std::ostream& operator<<(std::ostream& out, const MappingStatus& status) {
    static const char* const names[] = {"waitingForServer", "requesting", "active",  "renewing",
                                        "backingOff",       "unconfirmed", "failed", "deleting"};
    return printCase(out, status.value, names, [&](const auto& chosen) {
        using Chosen = std::decay_t<decltype(chosen)>;
        // Backing off has two values, and the grant may be absent. Without one the status reads
        // "backingOff(until: 12.500s, holding: nothing)".
        if constexpr (std::is_same_v<Chosen, MappingStatus::BackingOff>) {
            out << "until: ";
            printInstant(out, chosen.until) << ", holding: ";
            if (chosen.holding)
                out << *chosen.holding;
            else
                out << "nothing";
        } else {
            printField(out, chosen);
        }
    });
}

std::ostream& operator<<(std::ostream& out, const ServerEvent& event) {
    static const char* const names[] = {"ready",        "renegotiating", "restarted",
                                        "unresponsive", "unusable",      "externalAddressChanged"};
    return printCase(out, event.value, names, [&](const auto& chosen) {
        using Chosen = std::decay_t<decltype(chosen)>;
        // Ready prints both the wire and the address, so it cannot go through printField.
        if constexpr (std::is_same_v<Chosen, ServerEvent::Ready>) {
            out << chosen.wire << ", ";
            printAddress(out, chosen.externalAddress);
        } else if constexpr (std::is_same_v<Chosen, ServerEvent::ExternalAddressChanged>) {
            // This case has a single value, but it goes to printAddress because it can be empty.
            printAddress(out, chosen.address);
        } else {
            printField(out, chosen);
        }
    });
}

std::ostream& operator<<(std::ostream& out, const SessionEvent& event) {
    // get_if gives null when the event is not a server event, and control then falls through to
    // the mapping case.
    if (auto server = std::get_if<SessionEvent::Server>(&event.value)) return out << "server(" << server->event << ")";
    // std::get throws std::bad_variant_access for any other alternative, so a new kind of session
    // event needs its own branch before this line.
    const auto& mapping = std::get<SessionEvent::Mapping>(event.value);
    return out << "mapping(" << mapping.id << ", " << mapping.event << ")";
}

}  // namespace vantely
