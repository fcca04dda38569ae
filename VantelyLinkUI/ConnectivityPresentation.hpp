#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantelyLinkPlatform/Connectivity/LinkConnectivitySnapshot.hpp"

namespace vantely {

/// A value text of the connectivity rows, by key: `key` alone, or, with a
/// `count`, the format `key` names taking that one integer; when
/// `providerKeys` holds any, " · " and the providers' texts joined by ", "
/// follow it.
struct ConnectivityText {
    std::string key;
    std::optional<std::int64_t> count;
    std::vector<std::string> providerKeys;

    /// The text of one key, formatted with its integer when it has one.
    using Wording = std::function<std::string(std::string_view key, std::optional<std::int64_t> count)>;

    /// The whole text, each key worded by `word`.
    std::string composed(const Wording& word) const;

    friend bool operator==(const ConnectivityText&, const ConnectivityText&) = default;
};

/// One row: a label titled by "connectivity." + `name` with a symbol, and
/// its value text, green while the row is active.
struct ConnectivityRow {
    std::string_view name;
    std::string_view symbolName;
    ConnectivityText value;
    bool isActive = false;

    std::string titleKey() const { return "connectivity." + std::string(name); }

    friend bool operator==(const ConnectivityRow&, const ConnectivityRow&) = default;
};

/// A note under the rows, in the caption font and the secondary colour.
struct ConnectivityNote {
    std::string_view textKey;
    /// Shown as a label with this symbol; a bare text without one.
    std::optional<std::string_view> symbolName;
    /// The title key of a button below the text, which runs the owner's
    /// action that opens the Local Network privacy settings.
    std::optional<std::string_view> settingsButtonKey;

    friend bool operator==(const ConnectivityNote&, const ConnectivityNote&) = default;
};

/// How a host listener of this machine can be reached, as rows and notes
/// over one optional connectivity snapshot. The value texts of the direct,
/// relay and mapping rows, and whether the direct connections show split by
/// transport, need a snapshot that passes its consistency check: otherwise
/// they read "connectivity.unknown" and one "direct" row stands. Everything
/// else reads the snapshot as it is, since an owner with an inconsistent
/// report still knows what its other fields say. Computed on demand.
class ConnectivityPresentation {
public:
    explicit ConnectivityPresentation(std::optional<LinkConnectivitySnapshot> snapshot);

    const std::optional<LinkConnectivitySnapshot>& snapshot() const { return snapshot_; }

    /// The count rule on `directConnections`.
    ConnectivityText directSummary() const;
    /// The count rule: "connectivity.connected" with a count above 0, else
    /// "connectivity.waiting" while running and "connectivity.inactive" when
    /// not; no count reads unknown.
    ConnectivityText directSummary(std::optional<std::int64_t> count) const;
    /// The relay's connections when it carries any, else its presence.
    ConnectivityText relaySummary() const;
    /// The mapping state, followed by its providers while installed.
    ConnectivityText mappingSummary() const;

    /// In order: the direct rows (one, or TCP, UDP over IPv4 and over IPv6),
    /// relay, mapping, then local and other while they count connections.
    std::vector<ConnectivityRow> rows() const;
    /// In order: the unverified mapping, the upstream translation, the
    /// missing Local Network permission with its settings button, the
    /// unconfirmed cleanup, the authorization of a running listener.
    std::vector<ConnectivityNote> notes() const;

private:
    std::optional<LinkConnectivitySnapshot> snapshot_;
    bool isValid_ = false;
};

}  // namespace vantely
