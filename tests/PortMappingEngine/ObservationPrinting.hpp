/*
 * Writes an observation, or the reason a mapping is unavailable, as short text such as
 * "requested(tcp/40001, g3)". The functions share the name PrintTo and the namespace of their
 * arguments, which is how GoogleTest finds them. The observation printer visits the variant,
 * chooses a branch by the type of the case, and calls the reason printer for an unavailable
 * mapping.
 */
#pragma once

// How tests and lab peers print the engine's observations: one line each.

#include <ostream>
#include <type_traits>
#include <variant>

#include "PortMapping/MappingObservation.hpp"

namespace vantely {

inline void PrintTo(const MappingUnavailability& reason, std::ostream* out) {
    // Indexed by the variant's alternative index, so the names must keep the order of its
    // alternatives; an alternative added without a name would read past the end.
    static constexpr const char* names[] = {"ineligible", "unsupported",         "permissionDenied",
                                            "conflict",   "onlyPermanentLeases", "failed"};
    *out << names[reason.value.index()];
    // Only this reason has its text added, as in "failed(timeout)".
    if (const auto* failed = std::get_if<MappingUnavailability::Failed>(&reason.value))
        *out << "(" << failed->description << ")";
}

inline void PrintTo(const MappingObservation& observation, std::ostream* out) {
    // Port 5353 over udp prints as "udp/5353" for IPv4 and "udp6/5353" for IPv6.
    const auto intent = [out](const MappingIntent& intent) {
        *out << (intent.transport == TransportProtocol::tcp ? "tcp" : "udp")
             << (intent.family == AddressFamily::ipv6 ? "6/" : "/") << intent.internalPort;
    };
    const auto domain = [out](const OwnershipDomain& domain) { *out << "port " << domain.internalPort; };
    std::visit(
        [&](const auto& value) {
            using Case = std::decay_t<decltype(value)>;
            // The branch is chosen at compile time, and the last else takes whatever case is left.
            // A new case needs its own branch, or it must compile with the members of a provider
            // gap.
            if constexpr (std::is_same_v<Case, MappingObservation::Requested>) {
                *out << "requested(";
                intent(value.intent);
                *out << ", g" << value.generation.value << ")";
            } else if constexpr (std::is_same_v<Case, MappingObservation::Installed>) {
                *out << "installed(";
                intent(value.intent);
                *out << ", external ";
                // Without a known address the text reads "external port 40001".
                if (value.lease.externalAddress) *out << *value.lease.externalAddress << " ";
                *out << "port " << value.lease.externalPort << ", g" << value.lease.generation.value << ")";
            } else if constexpr (std::is_same_v<Case, MappingObservation::Lost>) {
                *out << "lost(";
                intent(value.intent);
                *out << ", g" << value.generation.value << ")";
            } else if constexpr (std::is_same_v<Case, MappingObservation::Unavailable>) {
                *out << "unavailable(";
                intent(value.intent);
                *out << ", ";
                // Nests the reason's own form, as in "unavailable(tcp/40001, failed(timeout),
                // g2)".
                PrintTo(value.reason, out);
                *out << ", g" << value.generation.value << ")";
            } else if constexpr (std::is_same_v<Case, MappingObservation::SideEffectUncertain>) {
                *out << "sideEffectUncertain(";
                domain(value.domain);
                *out << ")";
            } else if constexpr (std::is_same_v<Case, MappingObservation::CleanupPending>) {
                *out << "cleanupPending(";
                domain(value.domain);
                *out << ")";
            } else if constexpr (std::is_same_v<Case, MappingObservation::Resolved>) {
                *out << "resolved(";
                domain(value.domain);
                *out << ")";
            } else {
                *out << "ownedProviderGap(";
                intent(value.report.intent);
                *out << ", " << value.report.ownedFailures.size() << " failures)";
            }
        },
        observation.value);
}

}  // namespace vantely
