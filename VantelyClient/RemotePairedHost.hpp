#pragma once

#include <cstddef>
#include <functional>
#include <tuple>

#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/Hashing.hpp"
#include "Platform/Core/UUID.hpp"

namespace vantely {

/// A host this viewer is paired with. Its JSON form is an object with exactly
/// the keys "groupID" and "hostID", each a UUID in text form.
struct RemotePairedHost {
    /// The device group.
    UUID groupID;
    /// The host within the group.
    UUID hostID;

    static constexpr auto codingFields() {
        return std::tuple{coding::field("groupID", &RemotePairedHost::groupID),
                          coding::field("hostID", &RemotePairedHost::hostID)};
    }

    auto fields() const { return std::tie(groupID, hostID); }
    friend bool operator==(const RemotePairedHost&, const RemotePairedHost&) = default;
};

}  // namespace vantely

template <>
struct std::hash<vantely::RemotePairedHost> {
    std::size_t operator()(const vantely::RemotePairedHost& host) const noexcept { return vantely::hashFields(host); }
};
