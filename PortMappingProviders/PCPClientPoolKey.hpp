#pragma once

#include <functional>
#include <string>
#include <tuple>

#include "Platform/Core/Hashing.hpp"
#include "PortMappingCore/InternetAddress.hpp"
#include "PortMappingCore/NetworkGeneration.hpp"

namespace vantely {

/// What makes mappings share one router client: the same generation, router,
/// interface and client address. A new generation never shares a client with
/// the one before, even for the same router.
struct PCPClientPoolKey {
    NetworkGeneration generation;
    InternetAddress router;
    std::string interfaceName;
    InternetAddress clientAddress;

    friend bool operator==(const PCPClientPoolKey&, const PCPClientPoolKey&) = default;
    auto fields() const { return std::tie(generation.value, router, interfaceName, clientAddress); }
};

}  // namespace vantely

template <>
struct std::hash<vantely::PCPClientPoolKey> {
    std::size_t operator()(const vantely::PCPClientPoolKey& key) const noexcept { return vantely::hashFields(key); }
};
