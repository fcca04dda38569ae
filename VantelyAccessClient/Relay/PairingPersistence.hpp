#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessProtocol/GroupBundle.hpp"

// The storage functions the pairing coordinator is given: the group this
// device owns and the groups it joined. Where and how they store is their
// builder's business.

namespace vantely {

struct PairingPersistence {
    using LoadOwner = std::function<runtime::asio::awaitable<std::optional<GroupBundle>>()>;
    using StoreBundle = std::function<runtime::asio::awaitable<void>(GroupBundle)>;
    using LoadJoined = std::function<runtime::asio::awaitable<std::vector<GroupBundle>>()>;

    /// Without `replaceOwner`, a replaced owner bundle is stored through
    /// `saveOwner` (as it is now).
    PairingPersistence(LoadOwner loadOwner, StoreBundle saveOwner, LoadJoined loadJoined, StoreBundle saveJoined,
                       StoreBundle replaceOwner = nullptr)
        : loadOwner(std::move(loadOwner)),
          saveOwner(std::move(saveOwner)),
          replaceOwner(replaceOwner ? std::move(replaceOwner) : this->saveOwner),
          loadJoined(std::move(loadJoined)),
          saveJoined(std::move(saveJoined)) {}

    LoadOwner loadOwner;
    StoreBundle saveOwner;
    StoreBundle replaceOwner;
    LoadJoined loadJoined;
    StoreBundle saveJoined;
};

}  // namespace vantely
