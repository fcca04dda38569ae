#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The two numbers the worker's control server puts into every snapshot it
// sends, so the application can tell a worker registered by an older
// program, or running an older build, from a current one.

namespace vantely {

/// `text` as an unsigned 64-bit decimal number: an optional "+" or "-", then
/// one or more of the digits 0 to 9 and nothing else (no spaces, no dots).
/// Nothing for an empty text, a lone sign, a value past 2^64 - 1, or a
/// negative value ("-0" and "-00" are zero).
std::optional<std::uint64_t> strictUnsignedDecimal(std::string_view text);

/// VANTELY_LINK_WORKER_POLICY_REVISION of the environment, read strictly;
/// nothing when it is unset.
std::optional<std::uint64_t> currentRegistrationPolicyRevision();

/// This build's number, read strictly; nothing when the build has none.
std::optional<std::uint64_t> currentExecutableBuildNumber();

}  // namespace vantely
