/*
 * Converts a LinkUpdateStatus to its text name and back by scanning one shared table, so the two
 * directions cannot disagree.
 */
#include "VantelyLinkUI/LinkUpdateStatus.hpp"

#include <array>
#include <utility>

namespace vantely {
namespace {

// A new enum case needs a row here; without one, rawValue gives empty text for it and
// linkUpdateStatusNamed cannot return it.
constexpr std::array linkUpdateStatusNames{
    std::pair{LinkUpdateStatus::unavailable, std::string_view("unavailable")},
    std::pair{LinkUpdateStatus::ready, std::string_view("ready")},
    std::pair{LinkUpdateStatus::checking, std::string_view("checking")},
    std::pair{LinkUpdateStatus::downloading, std::string_view("downloading")},
    std::pair{LinkUpdateStatus::waiting, std::string_view("waiting")},
    std::pair{LinkUpdateStatus::installing, std::string_view("installing")},
    std::pair{LinkUpdateStatus::upToDate, std::string_view("upToDate")},
    std::pair{LinkUpdateStatus::failed, std::string_view("failed")},
};

}  // namespace

std::string_view rawValue(LinkUpdateStatus status) {
    for (const auto& [value, name] : linkUpdateStatusNames)
        if (value == status) return name;
    return {};
}

std::optional<LinkUpdateStatus> linkUpdateStatusNamed(std::string_view text) {
    // The comparison is exact, including case: "upToDate" gives a status, "uptodate" gives
    // nullopt.
    for (const auto& [value, name] : linkUpdateStatusNames)
        if (name == text) return value;
    return std::nullopt;
}

}  // namespace vantely
