#pragma once

#include <iosfwd>
#include <variant>

#include "VantelyAccessProtocol/PairingService.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"

namespace vantely {

namespace rendezvous_detail {
inline constexpr std::string_view directName = "direct", allocationName = "allocation", failureName = "failure";
}

/// The rendezvous service's answer to one request. It may hold a relay
/// ticket, so it prints only as "RendezvousResponse(<redacted>)".
struct RendezvousResponse {
    /// Longest reply body that is read.
    static constexpr std::size_t maximumMessageBytes = 32768;

    template <class Value, const std::string_view& name>
    using Single = pairing_detail::SingleValueCase<Value, name>;

    using Direct = Single<DirectRouteOffer, rendezvous_detail::directName>;
    using Allocation = Single<RelayAllocation, rendezvous_detail::allocationName>;
    struct Ok {
        static constexpr std::string_view caseName = "ok";
        static constexpr auto codingFields() { return std::tuple{}; }
    };
    using Failure = Single<PairingError, rendezvous_detail::failureName>;
    using Result = std::variant<Direct, Allocation, Ok, Failure>;

    /// SHA-256 of the canonical JSON of the request payload answered.
    Bytes requestDigest;
    Result result;

    /// The result, once the reply is shown to answer `sent`: another digest is
    /// `invalidProof`, and a failure result throws the error it carries.
    const Result& answering(const RendezvousRequest& sent) const;

    static constexpr auto codingFields() {
        return std::tuple{field("requestDigest", &RendezvousResponse::requestDigest),
                          field("result", &RendezvousResponse::result)};
    }
};

std::ostream& operator<<(std::ostream& out, const RendezvousResponse&);

}  // namespace vantely
