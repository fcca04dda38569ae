/*
 * Pins the case names of four client enumerations and their order by listing each one through
 * allCases and caseName and comparing the result with a literal list, so adding, renaming,
 * removing or moving a case fails until the list here follows.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "VantelyClient/RemoteAudioActionError.hpp"
#include "VantelyClient/RemoteAudioState.hpp"
#include "VantelyClient/RemoteClientError.hpp"
#include "VantelyClient/RemoteClipboardActionError.hpp"

namespace vantely {
namespace {

template <NamedEnum E>
std::vector<std::string_view> audioTestCaseNames() {
    // Holds views and not copies, so the text that caseName returns must outlive the vector.
    std::vector<std::string_view> names;
    for (auto value : allCases<E>()) names.push_back(caseName(value));
    return names;
}

/// The case names in order: the order is what hosts and the interface see.
TEST(RemoteSessionErrorEnumerations, CasesKeepTheirNamesAndOrder) {
    // Vectors compare element by element, so two swapped cases fail just as a wrong name does.
    EXPECT_EQ(audioTestCaseNames<RemoteAudioState>(),
              (std::vector<std::string_view>{"unavailable", "disabled", "starting", "playing", "stopping", "failed"}));
    EXPECT_EQ(audioTestCaseNames<RemoteAudioActionError>(),
              (std::vector<std::string_view>{"staleConnection", "notReady", "unsupported", "busy", "playbackFailed"}));
    EXPECT_EQ(audioTestCaseNames<RemoteClipboardActionError>(),
              (std::vector<std::string_view>{"unsupported", "notReady", "staleConnection", "busy", "noText", "tooLarge",
                                             "unsupportedText", "connectionFailed"}));
    EXPECT_EQ(audioTestCaseNames<RemoteClientError>(),
              (std::vector<std::string_view>{"invalidEndpoint", "alreadyActive", "staleChallenge", "unexpectedResponse",
                                             "invalidCredentials", "invalidSessionChoice",
                                             "unsupportedSessionPreference", "invalidDisplayConfiguration"}));
}

}  // namespace
}  // namespace vantely
