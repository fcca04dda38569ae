/*
 * Reads the window's launch switches by exact text match, wherever they stand in the arguments.
 * Unknown arguments are ignored.
 */
#include "VantelyLinkApp/LinkWindowOptions.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

bool selectsPreviewModel(const std::vector<std::string>& arguments) {
    static constexpr std::array<std::string_view, 5> modelSwitches{
        "--preview", "--preview-sharing", "--preview-pairing", "--preview-approval", "--preview-worker"};
    return std::find_first_of(arguments.begin(), arguments.end(), modelSwitches.begin(), modelSwitches.end()) !=
           arguments.end();
}

LinkWindowOptions LinkWindowOptions::of(const std::vector<std::string>& arguments) {
    auto has = [&](std::string_view name) {
        return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
    };
    LinkWindowOptions options;
    options.preview = selectsPreviewModel(arguments);
    options.sharing = has("--preview-sharing");
    // The value is the argument right after the switch. "--preview-worker" as the last argument
    // leaves the default, and a following word that names no presentation gives `unavailable` as
    // well. The increment is reached only when the switch was found, so the end iterator is never
    // advanced.
    if (auto at = std::find(arguments.begin(), arguments.end(), "--preview-worker");
        at != arguments.end() && ++at != arguments.end()) {
        options.worker =
            caseNamed<PersistentAccessPresentation>(*at).value_or(PersistentAccessPresentation::unavailable);
    }
    if (has("--preview-pairing"))
        options.content = Content::pairingInvitation;
    else if (has("--preview-approval"))
        options.content = Content::pairingApproval;
    // Relies on `preview` being set above: "--preview-compact" alone leaves this false, while
    // "--preview --preview-compact" sets it.
    options.compact = options.preview && has("--preview-compact");
    options.light = options.preview && has("--preview-light");
    return options;
}

}  // namespace vantely
