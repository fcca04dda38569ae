#pragma once

#include <string>
#include <vector>

#include "VantelyLinkApp/LinkDisplayChoice.hpp"

namespace vantely {

/// The process's environment, for LinkDisplayChoice.
LinkDisplayChoice::Variable processEnvironment();

/// The live probes: a connection to the X server Qt's xcb plugin would open
/// (libxcb, as the plugin connects) and to the Wayland compositor's socket,
/// each closed at once.
LinkDisplayChoice::Probes liveDisplayProbes(const std::vector<std::string>& arguments);

}  // namespace vantely
