#pragma once

#include <string>
#include <vector>

#include "VantelyLinkUI/PersistentAccessPresentation.hpp"

namespace vantely {

/// Whether `arguments` ask for the preview model built from fixtures: any of
/// "--preview", "--preview-sharing", "--preview-pairing", "--preview-approval"
/// or "--preview-worker", written exactly. "--preview-compact" and
/// "--preview-light" alone do not. The one rule for the model a launch builds
/// and for whether it keeps to itself instead of claiming the single instance.
bool selectsPreviewModel(const std::vector<std::string>& arguments);

/// What the window application's switches ask for; "--preview-compact" and
/// "--preview-light" count only with the preview model.
struct LinkWindowOptions {
    /// What the main window shows.
    enum class Content { root, pairingInvitation, pairingApproval };

    bool preview = false;
    /// The preview's temporary share is in progress ("--preview-sharing").
    bool sharing = false;
    /// The value after the first "--preview-worker" when it names a
    /// presentation, else `unavailable`.
    PersistentAccessPresentation worker = PersistentAccessPresentation::unavailable;
    /// The pairing sheet's invitation ("--preview-pairing", which wins) or
    /// approval ("--preview-approval") in place of the root window.
    Content content = Content::root;
    /// A fixed window of 850 by 650 points.
    bool compact = false;
    /// The light colour scheme, whatever the desktop's.
    bool light = false;

    static LinkWindowOptions of(const std::vector<std::string>& arguments);
};

}  // namespace vantely
