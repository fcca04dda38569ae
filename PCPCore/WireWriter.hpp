#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>

#include "PortMappingCore/InternetAddress.hpp"

namespace vantely {

/// Writes big-endian fields front to back into a region the caller sized with
/// the message's `encodedLength`; a region too small is a programming error
/// and throws before anything is written past it.
class WireWriter {
public:
    WireWriter(std::span<std::uint8_t> region, std::size_t messageLength) : region_(region) {
        if (region.size() < messageLength) throw std::length_error("region smaller than the message");
    }

    template <class Integer>
    WireWriter& put(Integer value) {
        auto bits = static_cast<std::uint64_t>(value);
        for (std::size_t i = sizeof(Integer); i-- > 0;) region_[offset_++] = static_cast<std::uint8_t>(bits >> (8 * i));
        return *this;
    }
    /// 16 bytes: an IPv4 address in its mapped form.
    WireWriter& put(const InternetAddress& address) {
        for (auto byte : address.ipv6Bytes()) region_[offset_++] = byte;
        return *this;
    }
    WireWriter& zeros(std::size_t count) {
        for (; count > 0; --count) region_[offset_++] = 0;
        return *this;
    }

private:
    std::span<std::uint8_t> region_;
    std::size_t offset_ = 0;
};

}  // namespace vantely
