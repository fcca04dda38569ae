#pragma once

#include <functional>
#include <string>
#include <tuple>

#include "Platform/Coding/FieldList.hpp"

namespace vantely {

/// Names the network a side effect was made on: the router's address, "|",
/// the interface name, "|", the local address, as in
/// "192.168.1.1|eth0|192.168.1.20". Compared as text. JSON: {"value": text}.
struct NetworkFingerprint {
    std::string value;

    friend bool operator==(const NetworkFingerprint&, const NetworkFingerprint&) = default;
    static constexpr auto codingFields() { return std::tuple{coding::field("value", &NetworkFingerprint::value)}; }
};

}  // namespace vantely

template <>
struct std::hash<vantely::NetworkFingerprint> {
    std::size_t operator()(const vantely::NetworkFingerprint& fingerprint) const noexcept {
        return std::hash<std::string>{}(fingerprint.value);
    }
};
