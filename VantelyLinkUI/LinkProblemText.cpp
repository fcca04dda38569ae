/*
 * Maps each problem to a text key, with the two kinds of failed operation sharing one wording.
 */
#include "VantelyLinkUI/LinkProblemText.hpp"

namespace vantely {

std::string_view problemTextKey(LinkProblem problem) {
    switch (problem) {
    case LinkProblem::identityUnavailable:
        return "problem.identity";
    case LinkProblem::remoteAccessUnavailable:
        return "problem.access";
    case LinkProblem::nativeGuestConsentUnavailable:
        return "problem.guestConsent";
    case LinkProblem::nativeGuestSystemUnsupported:
        return "native.guest.unsupported";
    case LinkProblem::machineAccessUnavailable:
        return "problem.machine";
    case LinkProblem::invalidRuntimeResponse:
    case LinkProblem::operationFailed:
        return "problem.operation";
    }
    // A value outside the enumerators reads as a failed operation, so a key is returned for any
    // input.
    return "problem.operation";
}

}  // namespace vantely
