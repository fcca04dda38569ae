#pragma once

#include <string>
#include <vector>

namespace vantely {

/// The window application: the central model (live, or built from fixtures
/// by the preview switches), the main window, the tray icon and its menu,
/// the deferred quit and the guest consent prompt, until the quit is
/// confirmed. Runs the Qt event loop on the calling (main) thread; the
/// process's status.
int runLinkWindowApplication(int& argc, char** argv, const std::vector<std::string>& arguments);

}  // namespace vantely
