#pragma once

#include <string_view>

// Fixed values every device and the service share. The three labels are public
// domain-separation strings, not secrets: they keep keys derived for one
// purpose from ever matching keys derived for another.

namespace vantely::link_constants {

/// The service's fixed host name; join and share links always name it.
inline constexpr std::string_view serviceHost = "access.vantely.app";
/// The built-in service base URL: https on the service host, nothing after it.
inline constexpr std::string_view builtInServiceBaseURL = "https://access.vantely.app";

/// HMAC-SHA-256 key of the join-link redemption verifier.
inline constexpr std::string_view redemptionVerifierKey = "vantely-link-redeem-key1";
/// HKDF-SHA-256 salt of every key derived from a join link's secret.
inline constexpr std::string_view joinLinkSalt = "vantely-link-join-salt1";
/// HKDF-SHA-256 salt of every key derived from a share link's secret.
inline constexpr std::string_view shareLinkSalt = "vantely-link-share-salt-1";

static_assert(redemptionVerifierKey.size() == 24);
static_assert(joinLinkSalt.size() == 23);
static_assert(shareLinkSalt.size() == 25);

/// Longest link URL and longest decoded link payload.
inline constexpr std::size_t maximumLinkURLBytes = 2048;
inline constexpr std::size_t maximumLinkPayloadBytes = 1400;

}  // namespace vantely::link_constants
