/*
 * Checks that a connection request keeps its fields as given, that changing a field makes it
 * unequal, and that related enumerations keep their case positions. The request tests start from
 * baseConnectionRequest, which builds a fresh, equal value on each call, so a change made for one
 * row cannot reach the next.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "VantelyClient/RemoteApplicationActivity.hpp"
#include "VantelyClient/RemoteConnectionRequest.hpp"

namespace vantely {
namespace {

// The values are positional, so their order must follow the request's own. The username hint and
// the virtual displays are both filled in, which gives the rows that clear them something to
// remove.
RemoteConnectionRequest baseConnectionRequest() {
    return {RemoteEndpoint::create("mac.example", 5900),
            RemoteDesktopMode::highPerformance,
            RemoteSessionPreference::authenticatedVirtualDesktop,
            std::string("ada"),
            RemoteVirtualDisplays(RemoteVirtualDisplays::Count::one, {1920, 1080}, true, RemoteDisplayScale::hiDPI),
            true};
}

TEST(RemoteConnectionRequest, KeepsEveryFieldAsGiven) {
    const auto request = baseConnectionRequest();
    EXPECT_EQ(request.endpoint, RemoteEndpoint::create("mac.example", 5900));
    EXPECT_EQ(request.mode, RemoteDesktopMode::highPerformance);
    EXPECT_EQ(request.sessionPreference, RemoteSessionPreference::authenticatedVirtualDesktop);
    EXPECT_EQ(request.usernameHint, "ada");
    EXPECT_EQ(request.virtualDisplays,
              RemoteVirtualDisplays(RemoteVirtualDisplays::Count::one, {1920, 1080}, true, RemoteDisplayScale::hiDPI));
    EXPECT_TRUE(request.audioEnabled);
    // Two separately built requests must be equal; without this the inequality rows below would
    // prove nothing.
    EXPECT_EQ(request, baseConnectionRequest());
}

TEST(RemoteConnectionRequest, EqualityComparesEveryField) {
    struct Row {
        const char* label;
        // Edits one field in place, so an equality that ignored that field would fail the row.
        std::function<void(RemoteConnectionRequest&)> change;
    };
    // A missing username hint and an empty one are separate rows: each must differ from "ada",
    // though they are not compared with each other.
    const Row rows[] = {
        {"endpoint port", [](auto& r) { r.endpoint = RemoteEndpoint::create("mac.example", 5901); }},
        {"endpoint by pairing", [](auto& r) { r.endpoint = RemoteEndpoint(RemotePairedHost{}); }},
        {"mode", [](auto& r) { r.mode = RemoteDesktopMode::standard; }},
        {"session preference", [](auto& r) { r.sessionPreference = RemoteSessionPreference::sharedDesktop; }},
        {"no username hint", [](auto& r) { r.usernameHint.reset(); }},
        {"empty username hint", [](auto& r) { r.usernameHint = ""; }},
        {"no virtual displays", [](auto& r) { r.virtualDisplays.reset(); }},
        {"virtual display scale",
         [](auto& r) {
             // Only the scale changes, from hiDPI to standard, so the comparison has to look
             // inside the optional and not just at whether it is filled.
             r.virtualDisplays = RemoteVirtualDisplays(RemoteVirtualDisplays::Count::one, {1920, 1080}, true,
                                                       RemoteDisplayScale::standard);
         }},
        {"audio", [](auto& r) { r.audioEnabled = false; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto changed = baseConnectionRequest();
        row.change(changed);
        EXPECT_NE(changed, baseConnectionRequest());
    }
}

TEST(RemoteConnectionRequest, EnumerationsKeepTheirCaseOrder) {
    // The braces take the underlying number, so these checks fail if cases are reordered even when
    // their names stay the same.
    EXPECT_EQ(caseName(RemoteDesktopMode{0}), "standard");
    EXPECT_EQ(caseName(RemoteDesktopMode{1}), "highPerformance");
    // With three cases, positions 0 and 2 below are the first and the last.
    EXPECT_EQ(caseCount<RemoteSessionPreference>(), 3u);
    EXPECT_EQ(caseName(RemoteSessionPreference{0}), "modeDefault");
    EXPECT_EQ(caseName(RemoteSessionPreference{2}), "authenticatedVirtualDesktop");
    EXPECT_EQ(caseCount<RemoteApplicationActivity>(), 3u);
    EXPECT_EQ(caseName(RemoteApplicationActivity{0}), "active");
    EXPECT_EQ(caseName(RemoteApplicationActivity{2}), "background");
}

}  // namespace
}  // namespace vantely
