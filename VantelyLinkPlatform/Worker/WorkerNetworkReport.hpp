#pragma once

#include <cstdint>
#include <tuple>
#include <utility>

#include "Platform/Coding/FieldList.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginWorkerSnapshot.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkConnectivitySnapshot.hpp"

namespace vantely {

/// The worker's answer to an inspection: its own state and the connectivity
/// of its process. Reading requires all three members and takes any version;
/// the application uses a report only when its version is `currentVersion`
/// and its network snapshot passes `validated()`.
struct WorkerNetworkReport {
    static constexpr std::int64_t currentVersion = 1;

    std::int64_t version = currentVersion;
    AfterLoginWorkerSnapshot worker;
    LinkConnectivitySnapshot network;

    /// An empty report; decoding fills it in.
    WorkerNetworkReport() = default;
    /// A report of the two snapshots in the current version.
    WorkerNetworkReport(AfterLoginWorkerSnapshot worker, LinkConnectivitySnapshot network)
        : worker(std::move(worker)), network(std::move(network)) {}

    friend bool operator==(const WorkerNetworkReport&, const WorkerNetworkReport&) = default;

    static constexpr auto codingFields() {
        return std::tuple{coding::field("version", &WorkerNetworkReport::version),
                          coding::field("worker", &WorkerNetworkReport::worker),
                          coding::field("network", &WorkerNetworkReport::network)};
    }
};

}  // namespace vantely
