#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "Platform/Coding/FieldList.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkOptions.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkError.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkSnapshot.hpp"
#include "VantelyAccessClient/Records/NetworkBenchmarkPath.hpp"
#include "VantelyLinkMappingProtocol/MappingWireCase.hpp"

namespace vantely {

namespace benchmark_message_detail {

inline constexpr std::string_view helloName = "hello", readyName = "ready", failureName = "failure", pingName = "ping",
                                  pongName = "pong", uploadName = "upload", downloadName = "download",
                                  downloadCompleteName = "downloadComplete", receivedName = "received",
                                  statusName = "status", snapshotName = "snapshot", finishName = "finish";

/// A case with two unlabelled payloads, written {"name":{"_0":first,"_1":second}}:
/// the mapping messages' one-payload shape taken one member further.
template <class First, class Second, const std::string_view& name>
struct UnlabelledPairCase {
    static constexpr std::string_view caseName = name;
    First first{};
    Second second{};
    friend bool operator==(const UnlabelledPairCase&, const UnlabelledPairCase&) = default;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("_0", &UnlabelledPairCase::first),
                          coding::field("_1", &UnlabelledPairCase::second)};
    }
};

}  // namespace benchmark_message_detail

/// One control message of a benchmark connection, carried as the JSON of a
/// message frame: an object whose one case-name member holds an object of the
/// payload members "_0" and "_1", empty for a case without payload. Members
/// that name no case are ignored when reading; none or several case names
/// fail ("Invalid number of keys found, expected one.").
struct BenchmarkMessage {
    template <class Payload, const std::string_view& name>
    using One = mapping_wire::UnlabelledCase<Payload, name>;
    template <class First, class Second, const std::string_view& name>
    using Two = benchmark_message_detail::UnlabelledPairCase<First, Second, name>;
    template <const std::string_view& name>
    using None = mapping_wire::EmptyCase<name>;

    /// The controller asks for a test of the path with these options.
    using Hello = Two<NetworkBenchmarkPath, NetworkBenchmarkOptions, benchmark_message_detail::helloName>;
    /// The host takes the test; its snapshot before it.
    using Ready = One<NetworkBenchmarkSnapshot, benchmark_message_detail::readyName>;
    /// The host refuses the test, with why and its snapshot.
    using Failure = Two<NetworkBenchmarkError, NetworkBenchmarkSnapshot, benchmark_message_detail::failureName>;
    using Ping = One<std::uint64_t, benchmark_message_detail::pingName>;
    using Pong = One<std::uint64_t, benchmark_message_detail::pongName>;
    /// Payload frames follow, ended by `finish`.
    using Upload = None<benchmark_message_detail::uploadName>;
    using Download = None<benchmark_message_detail::downloadName>;
    using DownloadComplete = None<benchmark_message_detail::downloadCompleteName>;
    /// The host's count of payload bytes and their SHA-256 as 64 lower-case
    /// hexadecimal digits.
    using Received = Two<std::int64_t, std::string, benchmark_message_detail::receivedName>;
    using Status = None<benchmark_message_detail::statusName>;
    using Snapshot = One<NetworkBenchmarkSnapshot, benchmark_message_detail::snapshotName>;
    using Finish = None<benchmark_message_detail::finishName>;
    using Value = std::variant<Hello, Ready, Failure, Ping, Pong, Upload, Download, DownloadComplete, Received, Status,
                               Snapshot, Finish>;

    Value value;

    friend bool operator==(const BenchmarkMessage&, const BenchmarkMessage&) = default;
};

/// The message's JSON; an encoding failure (text that is not UTF-8) is
/// coding::EncodingError.
std::string encodeBenchmarkMessage(const BenchmarkMessage& message);
/// The message of a JSON text of at most `maximumBytes`; any failure is
/// coding::DecodingError.
BenchmarkMessage decodeBenchmarkMessage(std::string_view json, std::size_t maximumBytes);

}  // namespace vantely
