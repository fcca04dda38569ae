#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "Platform/Coding/Codec.hpp"
#include "VantelyClient/RemoteDeviceProfile.hpp"

namespace vantely {
namespace {

/// The two stored keys as they are written; the kind as its raw string, so
/// that an unknown kind can read as `computer` rather than fail.
struct StoredDeviceProfile {
    std::optional<std::string> modelIdentifier;
    std::string kind;

    static constexpr auto codingFields() {
        return std::tuple{coding::field("modelIdentifier", &StoredDeviceProfile::modelIdentifier),
                          coding::field("kind", &StoredDeviceProfile::kind)};
    }
};

}  // namespace

std::string encodeRemoteDeviceProfile(const RemoteDeviceProfile& profile) {
    return coding::canonicalJSON(StoredDeviceProfile{profile.modelIdentifier(), std::string(rawValue(profile.kind()))});
}

RemoteDeviceProfile decodeRemoteDeviceProfile(std::string_view json, std::size_t maximumBytes) {
    const auto stored = coding::decodeJSON<StoredDeviceProfile>(json, maximumBytes);
    auto kind = remoteDeviceKind(stored.kind).value_or(RemoteDeviceKind::computer);
    // Older stored profiles file MacBook Neo models as "laptop"; the identifier settles it.
    if (kind == RemoteDeviceKind::laptop && stored.modelIdentifier &&
        RemoteDeviceProfile(*stored.modelIdentifier).kind() == RemoteDeviceKind::macBookNeo)
        kind = RemoteDeviceKind::macBookNeo;
    return RemoteDeviceProfile(stored.modelIdentifier, kind);
}

}  // namespace vantely
