#pragma once

#include <optional>

#include "Platform/Core/Enumeration.hpp"
#include "VantelyAccessClient/Records/NetworkBenchmarkPath.hpp"

namespace vantely {

/// What a benchmark host tells its owner. A normal run reads `waiting`, then
/// per trial `running(path)`, `completed(path)`, `waiting`, and last
/// `stopped`; a relay failure puts `failed` just before `stopped`. The two
/// trial cases name the path, never a result.
struct NetworkBenchmarkHostEvent {
    VANTELY_NESTED_ENUM(Kind, running, completed, waiting, stopped, failed);

    Kind kind = Kind::waiting;
    /// Present exactly for `running` and `completed`.
    std::optional<NetworkBenchmarkPath> path;

    static NetworkBenchmarkHostEvent running(NetworkBenchmarkPath path) { return {Kind::running, path}; }
    static NetworkBenchmarkHostEvent completed(NetworkBenchmarkPath path) { return {Kind::completed, path}; }
    static NetworkBenchmarkHostEvent waiting() { return {Kind::waiting, std::nullopt}; }
    static NetworkBenchmarkHostEvent stopped() { return {Kind::stopped, std::nullopt}; }
    static NetworkBenchmarkHostEvent failed() { return {Kind::failed, std::nullopt}; }

    friend bool operator==(const NetworkBenchmarkHostEvent&, const NetworkBenchmarkHostEvent&) = default;
};

}  // namespace vantely
