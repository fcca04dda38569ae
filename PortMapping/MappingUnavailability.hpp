#pragma once

#include <functional>
#include <string>
#include <tuple>
#include <variant>

#include "Platform/Core/Hashing.hpp"
#include "PortMapping/ProviderKind.hpp"
#include "PortMappingCore/Ineligibility.hpp"

namespace vantely {

/// Why no mapping is available.
struct MappingUnavailability {
    /// The routing state does not allow port mapping.
    struct Ineligible {
        Ineligibility reason;
        friend bool operator==(const Ineligible&, const Ineligible&) = default;
        auto fields() const { return std::tie(reason); }
    };
    /// The provider or router does not support the request.
    struct Unsupported : PayloadFreeCase<Unsupported> {};
    struct PermissionDenied : PayloadFreeCase<PermissionDenied> {};
    /// The request conflicts with an existing mapping.
    struct Conflict : PayloadFreeCase<Conflict> {};
    /// The provider offers only leases without expiry.
    struct OnlyPermanentLeases : PayloadFreeCase<OnlyPermanentLeases> {};
    /// Any other failure, with its description.
    struct Failed {
        std::string description;
        friend bool operator==(const Failed&, const Failed&) = default;
        auto fields() const { return std::tie(description); }
    };
    using Value = std::variant<Ineligible, Unsupported, PermissionDenied, Conflict, OnlyPermanentLeases, Failed>;

    Value value;

    friend bool operator==(const MappingUnavailability&, const MappingUnavailability&) = default;
};

/// One provider's refusal.
struct ProviderFailure {
    ProviderKind provider;
    MappingUnavailability reason;

    friend bool operator==(const ProviderFailure&, const ProviderFailure&) = default;
    auto fields() const { return std::tie(provider, reason); }
};

}  // namespace vantely

template <>
struct std::hash<vantely::MappingUnavailability> {
    std::size_t operator()(const vantely::MappingUnavailability& unavailability) const noexcept {
        return vantely::hashChoice(unavailability.value);
    }
};

template <>
struct std::hash<vantely::ProviderFailure> {
    std::size_t operator()(const vantely::ProviderFailure& failure) const noexcept {
        return vantely::hashFields(failure);
    }
};
