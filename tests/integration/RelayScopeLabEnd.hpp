#pragma once

// What the relay scope lab test hands each end's peer program in a file: the
// route the host is published under, the device the end acts as (with its
// private key) and the device at the other end.

#include <fstream>
#include <stdexcept>
#include <string>
#include <tuple>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessProtocol/AccessRoute.hpp"
#include "VantelyAccessProtocol/PairingDevice.hpp"

namespace vantely::testing {

struct RelayScopeLabEnd {
    /// The file is read whole within this bound.
    static constexpr std::size_t largestFile = 64 * 1024;

    AccessRoute route;
    PairingDevice device;
    /// The raw P-256 scalar of `device`'s key.
    Bytes key;
    PairingDevice peer;

    static constexpr auto codingFields() {
        using E = RelayScopeLabEnd;
        using coding::field;
        return std::tuple{field("route", &E::route), field("device", &E::device), field("key", &E::key),
                          field("peer", &E::peer)};
    }

    static RelayScopeLabEnd read(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        if (!file) throw std::invalid_argument("cannot read " + path);
        std::string text(largestFile + 1, '\0');
        file.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(file.gcount()));
        if (text.size() > largestFile) throw std::invalid_argument("the end's file is too long");
        return coding::decodeJSON<RelayScopeLabEnd>(text, largestFile);
    }
};

}  // namespace vantely::testing
