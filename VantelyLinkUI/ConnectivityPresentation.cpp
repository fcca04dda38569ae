/*
 * Derives display keys, rows and notes from one optional connectivity snapshot, without wording
 * anything itself. The snapshot is checked once at construction, and the summaries consult that
 * result before reading a field. The rows combine those summaries with activity flags taken from
 * the raw counts, while the notes ignore the check altogether. Text appears only when a caller
 * passes a wording function to composed.
 */
#include "VantelyLinkUI/ConnectivityPresentation.hpp"

#include <utility>

namespace vantely {
namespace {

using ConnectivityMapping = LinkConnectivitySnapshot::Mapping;

constexpr std::string_view connectivityDirectSymbol = "point.3.connected.trianglepath.dotted";
constexpr std::string_view connectivityInfoSymbol = "info.circle";

ConnectivityText connectivityText(std::string key) {
    return {.key = std::move(key), .count = std::nullopt, .providerKeys = {}};
}

/// A composed key: the prefix, then the case's raw value.
std::string connectivityCaseKey(std::string_view prefix, NamedEnum auto value) {
    return std::string(prefix) + std::string(caseName(value));
}

ConnectivityText connectivityUnknown() { return connectivityText("connectivity.unknown"); }

ConnectivityText connectivityConnected(std::int64_t count) {
    return {.key = "connectivity.connected", .count = count, .providerKeys = {}};
}

// Turns the throwing check into a flag. Only WorkerControlFailure counts as inconsistent; another
// exception would leave the constructor.
bool connectivityValidates(const LinkConnectivitySnapshot& snapshot) {
    try {
        snapshot.validated();
        return true;
    } catch (const WorkerControlFailure&) {
        return false;
    }
}

}  // namespace

std::string ConnectivityText::composed(const Wording& word) const {
    auto text = word(key, count);
    for (std::size_t index = 0; index < providerKeys.size(); ++index) {
        // The first provider is set off by the dot and later ones by commas: a key worded "Open"
        // with providers "A" and "B" gives "Open · A, B".
        text += index == 0 ? " \u00B7 " : ", ";
        text += word(providerKeys[index], std::nullopt);
    }
    return text;
}

// The flag reads the member, not the moved-from parameter, which relies on snapshot_ being
// declared before isValid_. A true flag also implies that a snapshot is present, so the methods
// below dereference it after testing the flag alone.
ConnectivityPresentation::ConnectivityPresentation(std::optional<LinkConnectivitySnapshot> snapshot)
    : snapshot_(std::move(snapshot)), isValid_(snapshot_ && connectivityValidates(*snapshot_)) {}

ConnectivityText ConnectivityPresentation::directSummary() const {
    return directSummary(snapshot_ ? std::optional(snapshot_->directConnections) : std::nullopt);
}

ConnectivityText ConnectivityPresentation::directSummary(std::optional<std::int64_t> count) const {
    if (!isValid_ || !count) return connectivityUnknown();
    // A count of 3 reads connected with 3; a count of 0 falls through to waiting or inactive,
    // depending on whether the listener runs.
    if (*count >= 1) return connectivityConnected(*count);
    return connectivityText(snapshot_->isRunning ? "connectivity.waiting" : "connectivity.inactive");
}

ConnectivityText ConnectivityPresentation::relaySummary() const {
    if (!isValid_) return connectivityUnknown();
    if (snapshot_->relayConnections >= 1) return connectivityConnected(snapshot_->relayConnections);
    // With no connections to count, the key is built from the relay's case name, so a new relay
    // case needs a matching "connectivity.relay." text.
    return connectivityText(connectivityCaseKey("connectivity.relay.", snapshot_->relay));
}

ConnectivityText ConnectivityPresentation::mappingSummary() const {
    if (!isValid_) return connectivityUnknown();
    auto text = connectivityText(connectivityCaseKey("connectivity.mapping.", snapshot_->mapping));
    // Providers are listed only for an installed mapping; in other states they are left out even
    // if the snapshot names some.
    if (snapshot_->mapping == ConnectivityMapping::installed)
        for (const auto provider : snapshot_->providers)
            text.providerKeys.push_back(connectivityCaseKey("connectivity.provider.", provider));
    return text;
}

// Names and symbols are views of string literals and the value texts own their strings, so the
// rows may outlive this object.
std::vector<ConnectivityRow> ConnectivityPresentation::rows() const {
    std::vector<ConnectivityRow> rows;
    // The presence of the TCP count alone decides the split. A UDP count that is absent still gets
    // its row, reading unknown and inactive.
    if (isValid_ && snapshot_->directTCPConnections) {
        const std::pair<std::string_view, std::optional<std::int64_t>> transports[] = {
            {"directTCP", snapshot_->directTCPConnections},
            {"directUDP4", snapshot_->directUDP4Connections},
            {"directUDP6", snapshot_->directUDP6Connections}};
        for (const auto& [name, count] : transports)
            rows.push_back({name, connectivityDirectSymbol, directSummary(count), count.value_or(0) > 0});
    } else {
        // The flag uses the raw count, so an inconsistent snapshot with 2 direct connections gives
        // an active row whose text reads unknown.
        rows.push_back({"direct", connectivityDirectSymbol, directSummary(),
                        snapshot_ && snapshot_->directConnections > 0});
    }
    rows.push_back({"relay", "cloud", relaySummary(), snapshot_ && snapshot_->relayConnections > 0});
    rows.push_back({"mapping", "network", mappingSummary(), false});
    // Without a snapshot the result is three inactive rows, direct, relay and mapping, each
    // reading unknown.
    if (!snapshot_) return rows;
    if (snapshot_->localConnections >= 1)
        rows.push_back({"local", "wifi", connectivityConnected(snapshot_->localConnections), true});
    if (snapshot_->otherConnections >= 1)
        rows.push_back({"other", "lock.shield", connectivityConnected(snapshot_->otherConnections), true});
    return rows;
}

// The conditions are tested independently, so several notes can appear together, but the
// unverified and Local Network notes exclude each other because both test the single mapping
// state.
std::vector<ConnectivityNote> ConnectivityPresentation::notes() const {
    std::vector<ConnectivityNote> notes;
    if (!snapshot_) return notes;
    const auto& snapshot = *snapshot_;
    if (snapshot.mapping == ConnectivityMapping::installed)
        notes.push_back({"connectivity.unverified", std::nullopt, std::nullopt});
    if (snapshot.upstreamTranslation)
        notes.push_back({"connectivity.upstream", connectivityInfoSymbol, std::nullopt});
    if (snapshot.mapping == ConnectivityMapping::localNetworkAccessRequired)
        notes.push_back({"connectivity.localNetwork.detail", std::nullopt, "connectivity.localNetwork.settings"});
    if (snapshot.cleanupUnconfirmed) notes.push_back({"connectivity.cleanup", connectivityInfoSymbol, std::nullopt});
    if (snapshot.isRunning) notes.push_back({"connectivity.authorization", std::nullopt, std::nullopt});
    return notes;
}

}  // namespace vantely
