#pragma once

// A claimant's side of pairing without a service: a coordinator on the
// bench's main loop whose service refuses every command as unavailable,
// with its groups in a keychain over memory, and join links of another
// owner's group that it accepts.

#include <memory>
#include <string>

#include "Platform/Crypto/P256.hpp"
#include "Platform/Keychain/InMemoryKeychainItemStore.hpp"
#include "Platform/Runtime/CancellationCheck.hpp"
#include "Platform/Runtime/WallClock.hpp"
#include "VantelyAccessClient/Pairing/PairingCoordinator.hpp"
#include "VantelyAccessClient/Pairing/PairingKeychain.hpp"
#include "VantelyAccessProtocol/DevicePairingLink.hpp"
#include "tests/VantelyLinkUI/LinkApplicationModelTesting.hpp"

namespace vantely::testing {

class DevicePairingClaimantService {
public:
    explicit DevicePairingClaimantService(LinkApplicationBench& bench)
        : keychain_(PairingKeychain::create(std::string(PairingKeychain::pairingService),
                                            std::make_shared<keychain::InMemoryKeychainItemStore>(),
                                            bench.executor())) {
        auto commands = commands_;
        PairingTransport refusing{[commands](PairingCommand) -> runtime::asio::awaitable<PairingReply> {
            ++*commands;
            co_await runtime::throwIfCancelled();
            fail(PairingError::unavailable);
        }};
        coordinator_ = PairingCoordinator::create(
            bench.executor(), {.signer = keychain_->signer("Test Host", PairingDevice::Kind::mac),
                               .storage = keychain_->persistence(),
                               .origin = *URL::parse(origin),
                               .ownerTransport = refusing,
                               .allowLocalHTTP = false,
                               .transportFactory = [refusing](const URL&) { return refusing; },
                               .onOwnerPolicyChanged = [](GroupBundle) -> runtime::asio::awaitable<void> { co_return; },
                               .now = [] { return runtime::wallSeconds(); }});
    }

    const std::shared_ptr<PairingCoordinator>& coordinator() const { return coordinator_; }
    /// How many commands were sent to the service.
    int commands() const { return *commands_; }

    /// A join link of a new group of `owner`'s, open for five minutes.
    static std::string joinLink(const std::string& owner) {
        const auto key = crypto::P256PrivateKey::generate();
        const PairingDevice administrator{UUID::random(), owner, PairingDevice::Kind::mac,
                                          key.publicKey().uncompressed()};
        const auto now = runtime::wallSeconds();
        const GroupGenesis genesis{UUID::random(), administrator, UUID::random(), now};
        return DevicePairingLink::create(genesis, *URL::parse(origin), administrator, UUID::random(), now + 300)
            .joinURL()
            .absoluteString();
    }

private:
    static constexpr const char* origin = "https://access.vantely.app";

    std::shared_ptr<PairingKeychain> keychain_;
    std::shared_ptr<int> commands_ = std::make_shared<int>(0);
    std::shared_ptr<PairingCoordinator> coordinator_;
};

}  // namespace vantely::testing
