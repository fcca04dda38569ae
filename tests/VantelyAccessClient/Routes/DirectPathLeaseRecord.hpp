#pragma once

// A direct network policy for tests: every lease dials 127.0.0.1 at the
// candidate's port (or refuses every dial), answers isCurrent as the test
// says, and counts what was acquired, dialled and closed.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "VantelyAccessClient/Routes/DirectNetworkPolicy.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely::testing {

class DirectPathLeaseRecord : public std::enable_shared_from_this<DirectPathLeaseRecord> {
public:
    /// `refusesDials`: every dial fails with PeerTLSError::unavailable after it is recorded.
    static std::shared_ptr<DirectPathLeaseRecord> make(bool refusesDials = false) {
        auto record = std::make_shared<DirectPathLeaseRecord>();
        record->refusesDials_ = refusesDials;
        return record;
    }

    DirectNetworkPolicy policy() {
        return DirectNetworkPolicy{[record = shared_from_this()](
                                       std::function<void()>) -> runtime::asio::awaitable<DirectPathLease> {
            ++record->acquired;
            co_return record->lease();
        }};
    }

    std::vector<DirectRouteCandidate> dialled() const {
        std::lock_guard lock(mutex_);
        return dialled_;
    }

    std::atomic<int> acquired = 0;
    std::atomic<int> closed = 0;
    std::atomic<bool> current = true;

private:
    DirectPathLease lease() {
        auto record = shared_from_this();
        return DirectPathLease{
            [record](DirectRouteCandidate candidate) -> runtime::asio::awaitable<DirectDial> {
                {
                    std::lock_guard lock(record->mutex_);
                    record->dialled_.push_back(candidate);
                }
                if (record->refusesDials_) throw PeerTLSFailure(PeerTLSError::unavailable);
                co_return DirectDial{false, net::HostPortEndpoint{"127.0.0.1", candidate.port},
                                     [](const net::TransportPath&) { return true; }};
            },
            [record] { return record->current.load(); },
            [record] { ++record->closed; },
        };
    }

    bool refusesDials_ = false;
    mutable std::mutex mutex_;
    std::vector<DirectRouteCandidate> dialled_;
};

}  // namespace vantely::testing
