/*
 * Reads two identifying numbers, one from the environment and one from the build's version text,
 * through a single strict decimal parser. Either source may be missing or malformed, and both
 * cases come out as nothing, so a caller cannot tell them apart.
 */
#include "VantelyLinkPlatform/Worker/WorkerControlNumbers.hpp"

#include <cstdlib>
#include <limits>

#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"

namespace vantely {

std::optional<std::uint64_t> strictUnsignedDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(ch - '0');
        // Below zero, subtracting any digit but 0 leaves the unsigned range.
        if (negative) {
            // A negative text survives only while its digits are all zero, so value stays 0: "-00"
            // gives 0, "-01" gives nothing.
            if (digit != 0) return std::nullopt;
            continue;
        }
        // Tested before multiplying, because unsigned arithmetic would wrap silently. With value
        // 1844674407370955161, digit 5 passes and yields 2^64 - 1, while digit 6 lowers the bound
        // to 1844674407370955160 and is refused.
        if (value > (largest - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint64_t> currentRegistrationPolicyRevision() {
    const char* text = std::getenv("VANTELY_LINK_WORKER_POLICY_REVISION");
    if (text == nullptr) return std::nullopt;
    return strictUnsignedDecimal(text);
}

std::optional<std::uint64_t> currentExecutableBuildNumber() {
    std::optional<std::string> build = defaults::applicationBuildVersion();
    if (!build) return std::nullopt;
    return strictUnsignedDecimal(*build);
}

}  // namespace vantely
