#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "Platform/Coding/CodecDeclarations.hpp"
#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/UUID.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginWorkerSnapshot.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticEvent.hpp"
#include "VantelyAccessProtocol/PairingService.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkConnectivitySnapshot.hpp"

// One line of a diagnostics journal: the JSON of a record and a line feed, at
// most 4096 bytes. Readers skip every line that does not decode, so a line a
// crash cut short, or one of another schema, never reaches an export.

namespace vantely {

/// Which process writes a journal; its files are named after it.
VANTELY_ENUM(DiagnosticsJournalRole, app, worker)

namespace diagnostics_detail {
inline constexpr std::string_view eventName = "event", workerName = "worker", networkName = "network";
}  // namespace diagnostics_detail

/// A journal entry's payload: one key naming the case, its value {"_0": payload};
/// an object with any other number of keys does not decode.
struct DiagnosticsJournalDetail {
    template <class Value, const std::string_view& name>
    using Single = pairing_detail::SingleValueCase<Value, name>;
    using Event = Single<AccessDiagnosticEvent, diagnostics_detail::eventName>;
    using Worker = Single<AfterLoginWorkerSnapshot, diagnostics_detail::workerName>;
    using Network = Single<LinkConnectivitySnapshot, diagnostics_detail::networkName>;
    using Value = std::variant<Event, Worker, Network>;

    Value value;
};

struct DiagnosticsJournalRecord {
    static constexpr std::int64_t currentSchema = 1;
    /// The most records one journal says were dropped before another.
    static constexpr std::int64_t largestDropCount = 1'000'000;
    /// A journal line, its line feed included, is at most this long.
    static constexpr std::size_t longestLine = 4096;

    std::int64_t schema = currentSchema;
    /// Wall-clock seconds, with fraction, since 2001-01-01T00:00:00Z: the
    /// time base the journal format has always carried.
    double time = 0;
    /// Seconds since the machine started (CLOCK_BOOTTIME).
    double uptime = 0;
    DiagnosticsJournalRole role = DiagnosticsJournalRole::app;
    UUID run;
    std::int64_t droppedBefore = 0;
    DiagnosticsJournalDetail detail;

    /// Seconds between the Unix epoch and 2001-01-01T00:00:00Z.
    static constexpr double referenceDateOffset = 978'307'200;

    static constexpr auto codingFields() {
        using R = DiagnosticsJournalRecord;
        using coding::field;
        return std::tuple{field("schema", &R::schema), field("time", &R::time),
                          field("uptime", &R::uptime), field("role", &R::role),
                          field("run", &R::run),       field("droppedBefore", &R::droppedBefore),
                          field("detail", &R::detail)};
    }
};

/// The record's line: compact JSON and a line feed (no length check).
std::string encodeJournalLine(const DiagnosticsJournalRecord& record);

/// The record's line as a journal writes it. Throws DiagnosticsJournalFailure:
/// encodingRefused when the encoder refuses the record, writeUnknown for a
/// line over `longestLine`.
std::string checkedJournalLine(const DiagnosticsJournalRecord& record);

/// The record of one line (without its line feed), or nothing when it is
/// longer than a journal writes, is not JSON, lacks a key, has a key of the
/// wrong type or a detail with other than one key. Another schema decodes;
/// the caller judges it.
std::optional<DiagnosticsJournalRecord> decodeJournalLine(std::string_view line);

}  // namespace vantely

template <>
struct vantely::coding::Codec<vantely::DiagnosticsJournalDetail> {
    static JSON encode(const DiagnosticsJournalDetail& detail);
    static DiagnosticsJournalDetail decode(const JSON& json);
};
