#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Platform/Coding/FieldList.hpp"
#include "VantelyLinkMappingProtocol/Listener.hpp"
#include "VantelyLinkMappingProtocol/MappingProviderKind.hpp"
#include "VantelyLinkMappingProtocol/UnavailableReason.hpp"
#include "VantelyLinkMappingProtocol/UpstreamKind.hpp"

namespace vantely {

/// One report that no provider could map a listener.
struct GapSummary {
    /// One provider that was tried and why it failed.
    struct Failure {
        MappingProviderKind provider = MappingProviderKind::pcp;
        UnavailableReason reason = UnavailableReason::failed;

        friend bool operator==(const Failure&, const Failure&) = default;
        static constexpr auto codingFields() {
            return std::tuple{coding::field("provider", &Failure::provider), coding::field("reason", &Failure::reason)};
        }
    };

    Listener listener;
    /// In the order the providers were tried.
    std::vector<Failure> failures;
    std::optional<UpstreamKind> upstream;
    /// The router's product description, when it gave one.
    std::optional<std::string> router;

    friend bool operator==(const GapSummary&, const GapSummary&) = default;
    static constexpr auto codingFields() {
        return std::tuple{
            coding::field("listener", &GapSummary::listener), coding::field("failures", &GapSummary::failures),
            coding::field("upstream", &GapSummary::upstream), coding::field("router", &GapSummary::router)};
    }
};

}  // namespace vantely
