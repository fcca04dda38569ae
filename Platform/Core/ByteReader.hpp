#pragma once

#include <cstdint>
#include <optional>

#include "Platform/Core/Bytes.hpp"

namespace vantely {

/// Reads fixed-size big-endian fields from a byte string, front to back; every
/// read that would run past the end yields nothing and consumes nothing.
class ByteReader {
public:
    explicit ByteReader(ByteView bytes) : bytes_(bytes) {}

    std::optional<ByteView> take(std::size_t count) {
        if (count > bytes_.size() - offset_) return std::nullopt;
        ByteView field = bytes_.subspan(offset_, count);
        offset_ += count;
        return field;
    }

    template <class Integer>
    std::optional<Integer> readBigEndian() {
        auto field = take(sizeof(Integer));
        if (!field) return std::nullopt;
        std::uint64_t value = 0;
        for (auto byte : *field) value = (value << 8) | byte;
        return static_cast<Integer>(value);
    }

    ByteView rest() {
        ByteView remaining = bytes_.subspan(offset_);
        offset_ = bytes_.size();
        return remaining;
    }

    std::size_t remaining() const { return bytes_.size() - offset_; }

private:
    ByteView bytes_;
    std::size_t offset_ = 0;
};

template <class Integer>
void appendBigEndian(Bytes& out, Integer value) {
    auto bits = static_cast<std::uint64_t>(value);
    for (std::size_t i = sizeof(Integer); i-- > 0;) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

}  // namespace vantely
