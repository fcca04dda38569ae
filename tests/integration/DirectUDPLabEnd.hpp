#pragma once

// What the direct-UDP lab test hands each end's peer program in a file: the
// relay allocation it joins, the device it joins as (with its private key)
// and the device at the other end.

#include <fstream>
#include <stdexcept>
#include <string>
#include <tuple>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"

namespace vantely::testing {

struct DirectUDPLabEnd {
    /// The file is read whole within this bound.
    static constexpr std::size_t largestFile = 64 * 1024;

    RelayAllocation allocation;
    PairingDevice device;
    /// The raw P-256 scalar of `device`'s key.
    Bytes key;
    PairingDevice peer;

    static constexpr auto codingFields() {
        using E = DirectUDPLabEnd;
        using coding::field;
        return std::tuple{field("allocation", &E::allocation), field("device", &E::device), field("key", &E::key),
                          field("peer", &E::peer)};
    }

    static DirectUDPLabEnd read(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        if (!file) throw std::invalid_argument("cannot read " + path);
        std::string text(largestFile + 1, '\0');
        file.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(file.gcount()));
        if (text.size() > largestFile) throw std::invalid_argument("the end's file is too long");
        return coding::decodeJSON<DirectUDPLabEnd>(text, largestFile);
    }
};

}  // namespace vantely::testing
