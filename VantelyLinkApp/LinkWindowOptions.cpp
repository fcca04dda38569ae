#include "VantelyLinkApp/LinkWindowOptions.hpp"

#include <algorithm>
#include <string_view>

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

LinkWindowOptions LinkWindowOptions::of(const std::vector<std::string>& arguments) {
    auto has = [&](std::string_view name) {
        return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
    };
    LinkWindowOptions options;
    options.preview = has("--preview") || has("--preview-sharing") || has("--preview-pairing") ||
                      has("--preview-approval") || has("--preview-worker");
    options.sharing = has("--preview-sharing");
    if (auto at = std::find(arguments.begin(), arguments.end(), "--preview-worker");
        at != arguments.end() && ++at != arguments.end()) {
        options.worker =
            caseNamed<PersistentAccessPresentation>(*at).value_or(PersistentAccessPresentation::unavailable);
    }
    if (has("--preview-pairing"))
        options.content = Content::pairingInvitation;
    else if (has("--preview-approval"))
        options.content = Content::pairingApproval;
    options.compact = options.preview && has("--preview-compact");
    options.light = options.preview && has("--preview-light");
    return options;
}

}  // namespace vantely
