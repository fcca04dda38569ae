#pragma once

// A user's Mac as the application leaves it once paired as a group's owner:
// its device identity and the owner's group bundle in the user's keychain,
// where the worker and the host's listeners read them.

#include <memory>
#include <stdexcept>

#include "Platform/Keychain/FileKeychainItemStore.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessClient/Pairing/DeviceIdentityItem.hpp"
#include "VantelyAccessClient/Pairing/PairingKeychain.hpp"
#include "VantelyAccessProtocol/GroupBundle.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkListenerConfiguration.hpp"
#include "tests/support/Await.hpp"

namespace vantely::testing {

/// The keychain of the user whose folders `environment` names.
inline std::shared_ptr<keychain::KeychainItemStore> userKeychainOf(const files::UserEnvironment& environment) {
    return std::make_shared<keychain::FileKeychainItemStore>(keychain::FileKeychainItemStore::defaultRoot(environment));
}

/// Makes the keychain's Mac the device `identity`, enrolled as the owner of `group`.
inline void enrolPairedHost(const std::shared_ptr<keychain::KeychainItemStore>& items, const DeviceIdentity& identity,
                            GroupBundle group) {
    const DeviceIdentityItem item(items, std::string(LinkListenerConfiguration::identityService));
    if (item.add(identity) == DeviceIdentityItem::Addition::failed)
        throw std::runtime_error("the device identity could not be stored");
    auto enrollment = PairingKeychain::create(std::string(LinkListenerConfiguration::pairingService), items);
    auto saving = enrollment->persistence().saveOwner(std::move(group));
    awaitOn(traversalExecutor(), std::move(saving));
}

}  // namespace vantely::testing
