#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "Platform/Crypto/P256.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkLinkRecord.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkError.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSIdentity.hpp"
#include "VantelyAccessClient/Records/NetworkBenchmarkPath.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"

namespace vantely {

/// The private link a benchmark host hands its controller:
/// "vantely-benchmark://test/<invitation id>#<base64url of the record's
/// canonical JSON>". Whoever holds it may test that host until it expires.
/// It carries the controller's private key, so it prints only as
/// "NetworkBenchmarkLink(<redacted>)" and no failure of its parser quotes
/// the text it read.
class NetworkBenchmarkLink {
public:
    static constexpr std::string_view scheme = "vantely-benchmark";
    static constexpr std::string_view host = "test";
    static constexpr std::size_t maximumTextBytes = 8192;
    static constexpr std::size_t maximumRecordBytes = 6000;
    /// A host's invitation lives at most 600 s; the controller's clock may
    /// run up to 60 s behind the host's.
    static constexpr std::int64_t maximumRemainingSeconds = TemporaryInvitation::maximumLifetimeSeconds + 60;

    /// The controller's credentials for one path's test.
    struct ControllerIdentity {
        /// Signs as the controller device renamed to the path, which is how
        /// the host learns the path of a relayed test.
        PairingSigner signer;
        PeerTLSIdentity tls;
    };

    /// The host's link: version 1, its signed invitation and the
    /// controller's key. Nothing is checked here; `parse` checks everything.
    NetworkBenchmarkLink(SignedPairing<BenchmarkInvitation> descriptor, const crypto::P256PrivateKey& controllerKey);

    /// Reads and checks a link's text at wall-clock `now` (seconds since
    /// 1970). Fails with `NetworkBenchmarkError::expired` when only the expiry
    /// fails (it must end after `now` and at most `maximumRemainingSeconds`
    /// after it), and with `invalidLink` for every other fault.
    static NetworkBenchmarkLink parse(std::string_view text, std::int64_t now);

    /// The link's text; `NetworkBenchmarkError::limit` when it would be
    /// longer than `maximumTextBytes`.
    std::string text() const;

    /// The temporary invitation's end, seconds since 1970.
    std::int64_t expiresAt() const;
    const BenchmarkInvitation& invitation() const { return record_.descriptor.payload; }

    /// A fresh signer and TLS identity (its certificate dated from `now`)
    /// for testing `path`; a key or certificate failure passes on.
    ControllerIdentity controllerIdentity(NetworkBenchmarkPath path, std::chrono::system_clock::time_point now) const;

private:
    explicit NetworkBenchmarkLink(NetworkBenchmarkLinkRecord record) : record_(std::move(record)) {}

    NetworkBenchmarkLinkRecord record_;
};

/// Always "NetworkBenchmarkLink(<redacted>)"; GoogleTest prints it this way too.
std::ostream& operator<<(std::ostream& out, const NetworkBenchmarkLink&);

}  // namespace vantely
