/*
 * Builds a signer whose two coroutines read values captured in its closures, so it must outlive
 * their awaitables.
 */
#include "VantelyAccessProtocol/PairingSigner.hpp"

namespace vantely {

PairingSigner PairingSigner::local(PairingDevice device, crypto::P256PrivateKey key) {
    return PairingSigner{
        [device]() -> boost::asio::awaitable<PairingDevice> { co_return device; },
        [key](Bytes bytes) -> boost::asio::awaitable<Bytes> { co_return key.sign(bytes).der(); },
    };
}

}  // namespace vantely
