#pragma once

#include <string_view>

#include "Platform/Settings/ServiceSettings.hpp"

// Fixed values every device and the service share. The three labels are public
// domain-separation strings, not secrets: they keep keys derived for one
// purpose from ever matching keys derived for another.

namespace vantely::link_constants {

/// The built-in service base URL: https on the built-in host, nothing after
/// it. A compact join record leaves out a service origin equal to it.
inline constexpr std::string_view builtInServiceBaseURL = "https://access.vantely.app";
static_assert(builtInServiceBaseURL.substr(8) == settings::builtInServiceHost);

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
