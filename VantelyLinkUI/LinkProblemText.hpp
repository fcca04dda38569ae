#pragma once

#include <string_view>

#include "VantelyLinkCore/LinkProblem.hpp"

namespace vantely {

/// The text key that words `problem` where a temporary share failed and in
/// the problem notice. A malformed runtime answer reads as a failed
/// operation, and an unsupported guest system as the Screen Sharing card's
/// own explanation.
std::string_view problemTextKey(LinkProblem problem);

}  // namespace vantely
