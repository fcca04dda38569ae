#pragma once

#include <cstdint>
#include <optional>

#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessClient/Traversal/TraversalCandidateUpdate.hpp"

namespace vantely {

/// The peer's candidate updates as one session takes them: each must carry a
/// sequence above the last one taken, so a late or repeated update changes
/// nothing.
class TraversalCandidateUpdateAcceptance {
public:
    /// The longest update payload read.
    static constexpr std::size_t maximumPayloadLength = 8192;

    /// Takes only updates above `lastSequence`.
    explicit TraversalCandidateUpdateAcceptance(std::uint64_t lastSequence = 0) : lastSequence_(lastSequence) {}

    /// The update a candidate-update packet's payload carries, or nothing
    /// when its sequence is not above the last accepted one (ignored without
    /// an error). JSON decoding errors pass on unchanged; an unacceptable
    /// candidate list, or a NAT profile that is not valid, throws
    /// PairingError::invalidProof and leaves the last sequence as it was, so a
    /// corrected update under the same sequence is still taken.
    std::optional<TraversalCandidateUpdate> accept(ByteView payload, bool allowLoopback);

    /// 0 until an update is accepted.
    std::uint64_t lastSequence() const { return lastSequence_; }

private:
    std::uint64_t lastSequence_ = 0;
};

}  // namespace vantely
