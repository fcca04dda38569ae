/*
 * Starts a snapshot with the two facts taken from the machine and the running build, leaving the
 * other fields at their defaults.
 */
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkSnapshot.hpp"

#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"

namespace vantely {

NetworkBenchmarkSnapshot NetworkBenchmarkSnapshot::ofThisMachine() {
    NetworkBenchmarkSnapshot snapshot;
    snapshot.system = defaults::operatingSystemVersion();
    snapshot.applicationBuild = defaults::applicationBuildVersion();
    return snapshot;
}

}  // namespace vantely
