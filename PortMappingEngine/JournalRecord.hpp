#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/Hashing.hpp"
#include "Platform/Core/UUID.hpp"
#include "PortMapping/OwnershipDomain.hpp"
#include "PortMappingCore/MappingID.hpp"
#include "PortMappingCore/NetworkGeneration.hpp"
#include "PortMappingEngine/JournalDate.hpp"
#include "PortMappingEngine/NetworkFingerprint.hpp"
#include "PortMappingEngine/ProviderOwnership.hpp"

namespace vantely {

/// One side effect on a router, journaled before it is attempted and kept
/// until it is known to be gone, so that what a crash leaves behind is
/// removed at the next start. A plain value: the journal replaces records
/// whole. JSON: an object of the thirteen fields, `granted` and
/// `expiryBound` left out when absent (a null reads as absent too), the
/// state as its name.
struct JournalRecord {
    /// The text is the state's name; every state but installed is unresolved.
    VANTELY_NESTED_ENUM(State, intended, installed, sideEffectUncertain, cleanupPending);

    /// What the router granted.
    struct Granted {
        std::uint16_t externalPort = 0;
        /// Seconds.
        std::uint32_t lifetime = 0;

        friend bool operator==(const Granted&, const Granted&) = default;
        auto fields() const { return std::tie(externalPort, lifetime); }
        static constexpr auto codingFields() {
            using coding::field;
            return std::tuple{field("externalPort", &Granted::externalPort), field("lifetime", &Granted::lifetime)};
        }
    };

    /// The record's identity; also the `operation` of the held mapping it belongs to.
    UUID operation;
    MappingID mapping{};
    NetworkFingerprint fingerprint;
    OwnershipDomain domain;
    ProviderOwnership ownership;
    std::uint16_t requestedExternalPort = 0;
    /// Seconds.
    std::uint32_t requestedLifetime = 0;
    NetworkGeneration generation{};
    JournalDate createdAt;
    State state = State::intended;
    std::optional<Granted> granted;
    /// The latest time the router can still hold the side effect, where known.
    std::optional<JournalDate> expiryBound;
    JournalDate updatedAt;

    /// A record in state intended, without grant or bound, made and updated `at`.
    static JournalRecord intended(UUID operation, MappingID mapping, NetworkFingerprint fingerprint,
                                  OwnershipDomain domain, ProviderOwnership ownership,
                                  std::uint16_t requestedExternalPort, std::uint32_t requestedLifetime,
                                  NetworkGeneration generation, JournalDate at);

    bool isUnresolved() const { return state != State::installed; }

    /// One line naming no secret and no network identity:
    /// "3F2A9C1E mapping-7 system tcp 192.168.1.20:40001 via 192.168.1.1%en0 installed".
    std::string description() const;
    /// What a structured dump shows, as (name, value) pairs: operation,
    /// mapping, provider, domain, state, granted, expiryBound, updatedAt.
    std::vector<std::pair<std::string, std::string>> debugView() const;

    friend bool operator==(const JournalRecord&, const JournalRecord&) = default;
    auto fields() const {
        return std::tie(operation, mapping, fingerprint, domain, ownership, requestedExternalPort, requestedLifetime,
                        generation, createdAt, state, granted, expiryBound, updatedAt);
    }
    /// Read in this order, stopping at the first failure.
    static constexpr auto codingFields() {
        using coding::field;
        return std::tuple{field("operation", &JournalRecord::operation),
                          field("mapping", &JournalRecord::mapping),
                          field("fingerprint", &JournalRecord::fingerprint),
                          field("domain", &JournalRecord::domain),
                          field("ownership", &JournalRecord::ownership),
                          field("requestedExternalPort", &JournalRecord::requestedExternalPort),
                          field("requestedLifetime", &JournalRecord::requestedLifetime),
                          field("generation", &JournalRecord::generation),
                          field("createdAt", &JournalRecord::createdAt),
                          field("state", &JournalRecord::state),
                          field("granted", &JournalRecord::granted),
                          field("expiryBound", &JournalRecord::expiryBound),
                          field("updatedAt", &JournalRecord::updatedAt)};
    }
};

std::ostream& operator<<(std::ostream& out, const JournalRecord& record);

}  // namespace vantely

template <>
struct std::hash<vantely::JournalRecord::Granted> {
    std::size_t operator()(const vantely::JournalRecord::Granted& granted) const noexcept {
        return vantely::hashFields(granted);
    }
};

template <>
struct std::hash<vantely::JournalRecord> {
    std::size_t operator()(const vantely::JournalRecord& record) const noexcept { return vantely::hashFields(record); }
};
