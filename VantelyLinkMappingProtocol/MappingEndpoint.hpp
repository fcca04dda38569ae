#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "Platform/Coding/FieldList.hpp"
#include "VantelyLinkMappingProtocol/MappingProviderKind.hpp"
#include "VantelyLinkMappingProtocol/UpstreamKind.hpp"

namespace vantely {

/// The outside end of an installed mapping.
struct MappingEndpoint {
    MappingProviderKind provider = MappingProviderKind::pcp;
    /// The external address in text form, when the provider reported one.
    std::optional<std::string> address;
    std::uint16_t port = 0;
    /// The granted lease in seconds, when the provider reported one.
    std::optional<std::uint32_t> lifetime;
    std::optional<UpstreamKind> upstream;

    friend bool operator==(const MappingEndpoint&, const MappingEndpoint&) = default;
    static constexpr auto codingFields() {
        return std::tuple{
            coding::field("provider", &MappingEndpoint::provider), coding::field("address", &MappingEndpoint::address),
            coding::field("port", &MappingEndpoint::port), coding::field("lifetime", &MappingEndpoint::lifetime),
            coding::field("upstream", &MappingEndpoint::upstream)};
    }
};

}  // namespace vantely
