#pragma once

#include <cstddef>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessClient/Transport/TraversalEndpoint.hpp"

namespace vantely {

/// The datagrams of one read pass in arrival order, their bytes back to back
/// in one buffer and each run of datagrams from one sender sharing its
/// endpoint: a few allocations for a pass, not a few per datagram.
class TraversalDatagramBatch {
public:
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    /// The datagram's bytes, valid while the batch lives unchanged.
    ByteView bytes(std::size_t index) const;
    /// Its sender, mapped back through the NAT64 translation.
    const TraversalEndpoint& source(std::size_t index) const;

    /// Room for `count` more datagrams of `length` bytes in all.
    void reserve(std::size_t count, std::size_t length);
    void add(ByteView bytes, const TraversalEndpoint& source);
    /// Keeps the first `count` datagrams.
    void keepFirst(std::size_t count);

private:
    struct Entry {
        std::size_t offset = 0;
        std::size_t length = 0;
        std::size_t source = 0;
    };

    Bytes bytes_;
    std::vector<Entry> entries_;
    std::vector<TraversalEndpoint> sources_;
};

}  // namespace vantely
