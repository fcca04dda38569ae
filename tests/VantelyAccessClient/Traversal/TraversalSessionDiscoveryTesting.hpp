#pragma once

// What the STUN and port-mapping side of a traversal session meets: a STUN
// server's success response, a pending binding made by hand, and a mapping
// provider whose lease the test feeds and watches.

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Platform/Core/ByteReader.hpp"
#include "Platform/Net/AddressRules.hpp"
#include "VantelyAccessClient/Transport/STUNBinding.hpp"
#include "VantelyAccessClient/Traversal/TraversalMappingLease.hpp"
#include "VantelyAccessClient/Traversal/TraversalMappingProvider.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

namespace vantely::testing {

/// A Binding success response (RFC 5389 section 15.2) to `transactionID`
/// whose XOR-MAPPED-ADDRESS is `mapped`; without the attribute when absent.
inline Bytes stunSuccess(ByteView transactionID, const std::optional<TraversalEndpoint>& mapped) {
    Bytes body;
    if (mapped) {
        Bytes address = numericAddressBytes(mapped->address).value();
        Bytes key;
        appendBigEndian(key, STUNBinding::magicCookie);
        append(key, transactionID);
        Bytes value{0x00, static_cast<std::uint8_t>(address.size() == 4 ? 0x01 : 0x02)};
        appendBigEndian(value, static_cast<std::uint16_t>(mapped->port ^ (STUNBinding::magicCookie >> 16)));
        for (std::size_t i = 0; i < address.size(); ++i) value.push_back(address[i] ^ key[i]);
        appendBigEndian(body, std::uint16_t{0x0020});
        appendBigEndian(body, static_cast<std::uint16_t>(value.size()));
        append(body, value);
    }
    Bytes response{0x01, 0x01};
    appendBigEndian(response, static_cast<std::uint16_t>(body.size()));
    appendBigEndian(response, STUNBinding::magicCookie);
    append(response, transactionID);
    append(response, body);
    return response;
}

/// The transaction identifier of a request or response.
inline Bytes stunTransactionID(ByteView message) {
    return Bytes(message.begin() + 8, message.begin() + 8 + STUNBinding::transactionIDSize);
}

/// A mapping provider that hands out one lease per open, or fails.
class FakeMappingProvider {
public:
    explicit FakeMappingProvider(bool fails = false) : shared_(std::make_shared<Shared>()) { shared_->fails = fails; }

    TraversalMappingProvider provider() const {
        using Lease = std::shared_ptr<TraversalMappingLease>;
        return {[shared = shared_](std::uint16_t port) -> runtime::asio::awaitable<Lease> {
            ++shared->opens;
            shared->openedPort = port;
            if (shared->fails) throw std::runtime_error("no router answers");
            co_return std::make_shared<TraversalMappingLease>(shared->updates, [shared] {
                ++shared->closes;
                shared->updates.finish();
                return runtime::Task<void>();
            });
        }};
    }

    void offer(std::vector<TraversalEndpoint> endpoints) const { shared_->updates.yield({std::move(endpoints), {}}); }
    void end() const { shared_->updates.finish(); }
    int opens() const { return shared_->opens; }
    int closes() const { return shared_->closes; }
    std::uint16_t openedPort() const { return shared_->openedPort; }

private:
    struct Shared {
        bool fails = false;
        std::atomic<int> opens = 0;
        std::atomic<int> closes = 0;
        std::atomic<std::uint16_t> openedPort = 0;
        runtime::AsyncStream<TraversalMappingUpdate> updates{runtime::BufferingPolicy::bufferingNewest(1)};
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace vantely::testing
