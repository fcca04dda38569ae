#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Core/Bytes.hpp"

namespace vantely {

/// A 16-byte universally unique identifier. Its text is 8-4-4-4-12 hexadecimal;
/// upper case is the system's written form, either case is read.
class UUID {
public:
    using Storage = std::array<std::uint8_t, 16>;

    constexpr UUID() = default;
    constexpr explicit UUID(const Storage& bytes) : bytes_(bytes) {}

    /// A fresh random (version 4) identifier.
    static UUID random();
    static std::optional<UUID> parse(std::string_view text);
    /// The 16 bytes in the order of the text form; nothing unless exactly 16.
    static std::optional<UUID> fromBytes(ByteView bytes);

    const Storage& bytes() const { return bytes_; }
    std::string uppercaseText() const;
    std::string lowercaseText() const;

    friend constexpr auto operator<=>(const UUID&, const UUID&) = default;

private:
    Storage bytes_{};
};

std::ostream& operator<<(std::ostream& out, const UUID& id);

}  // namespace vantely

template <>
struct std::hash<vantely::UUID> {
    std::size_t operator()(const vantely::UUID& id) const noexcept {
        std::size_t value = 0;
        for (auto byte : id.bytes()) value = value * 131 + byte;
        return value;
    }
};
