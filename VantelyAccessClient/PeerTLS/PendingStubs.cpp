// Placeholders so every module links while its parts are being written in
// parallel; each owner deletes the definitions it replaces.
#include <stdexcept>

#include "VantelyAccessClient/PeerTLS/HostAccessClock.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSConnection.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSIdentity.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSListener.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"

namespace vantely {

[[noreturn]] static void pending(const char* what) { throw std::logic_error(std::string(what) + " is not built yet"); }

// Identity and options (owner: identity)
PeerTLSIdentity::PeerTLSIdentity(const crypto::P256PrivateKey&, std::chrono::system_clock::time_point) {
    pending("PeerTLSIdentity");
}
std::ostream& operator<<(std::ostream& out, const PeerTLSIdentity&) { return out << "PeerTLSIdentity(<redacted>)"; }
std::shared_ptr<net::TLSParameters> PeerTLSOptions::parameters(const PeerTLSIdentity&, std::string, PeerKeyPredicate) {
    pending("PeerTLSOptions");
}
std::optional<Bytes> PeerTLSOptions::peerSigningKey(const std::vector<Bytes>&) { pending("PeerTLSOptions"); }

}  // namespace vantely
