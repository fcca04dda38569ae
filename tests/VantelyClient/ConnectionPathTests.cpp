/*
 * Pins the text names, parsing and equality of a connection path's two enums. The first test fixes
 * the list of names that the enum reflection helpers give, the next two feed exact and near-miss
 * spellings through caseNamed, and the last compares whole paths built from a kind and an optional
 * route. The tests are table driven and share no state, so a new spelling or pair needs just one
 * more row.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "VantelyClient/RemoteConnectionPath.hpp"

namespace vantely {
namespace {

using PathKind = RemoteConnectionPath::Kind;
using PathRoute = RemoteConnectionPath::Route;

// Copies the reflected names into owned strings, so that they can be compared with a vector of
// literals. E can't be deduced from the empty parameter list and must be named at the call.
template <NamedEnum E>
std::vector<std::string> connectionPathCaseNames() {
    std::vector<std::string> names;
    for (auto name : enumCaseNames(E{})) names.emplace_back(name);
    return names;
}

TEST(ConnectionPath, CaseNamesAreTheRawValuesInOrder) {
    // Vector equality covers length and order as well as spelling, so adding, renaming or moving a
    // case fails here until the list is updated.
    EXPECT_EQ(connectionPathCaseNames<PathKind>(),
              (std::vector<std::string>{"directTCP", "localTCP", "mappedTCP", "udp4", "udp6", "relay"}));
    EXPECT_EQ(connectionPathCaseNames<PathRoute>(),
              (std::vector<std::string>{"physical", "vpn", "other", "loopback", "unknown"}));
}

struct ConnectionPathKindRow {
    const char* text;
    std::optional<PathKind> expected;
};

// Parsing is case sensitive and trims nothing: "relay" is read, while "Relay" and "relay " give no
// value.
TEST(ConnectionPath, KindReadsOnlyItsExactRawValues) {
    const ConnectionPathKindRow rows[] = {
        {"directTCP", PathKind::directTCP},
        {"localTCP", PathKind::localTCP},
        {"mappedTCP", PathKind::mappedTCP},
        {"udp4", PathKind::udp4},
        {"udp6", PathKind::udp6},
        {"relay", PathKind::relay},
        {"DirectTCP", std::nullopt},
        {"directtcp", std::nullopt},
        {"UDP4", std::nullopt},
        {"Relay", std::nullopt},
        {"relay ", std::nullopt},
        {"", std::nullopt},
        {"tcp", std::nullopt},
    };
    // The quotes in the failure message make the empty string and a trailing blank visible.
    for (const auto& row : rows) EXPECT_EQ(caseNamed<PathKind>(row.text), row.expected) << '"' << row.text << '"';
}

struct ConnectionPathRouteRow {
    const char* text;
    std::optional<PathRoute> expected;
};

TEST(ConnectionPath, RouteReadsOnlyItsExactRawValues) {
    const ConnectionPathRouteRow rows[] = {
        {"physical", PathRoute::physical},
        {"vpn", PathRoute::vpn},
        {"other", PathRoute::other},
        {"loopback", PathRoute::loopback},
        {"unknown", PathRoute::unknown},
        {"VPN", std::nullopt},
        {"Physical", std::nullopt},
        {"LOOPBACK", std::nullopt},
        {" other", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(caseNamed<PathRoute>(row.text), row.expected) << '"' << row.text << '"';
}

struct ConnectionPathEqualityRow {
    const char* label;
    RemoteConnectionPath left;
    RemoteConnectionPath right;
    bool equal;
};

// A missing route differs from the route named unknown: {relay, unknown} and {relay, nullopt} are
// unequal.
TEST(ConnectionPath, EqualWhenKindAndRouteAreEqual) {
    const ConnectionPathEqualityRow rows[] = {
        {"same kind and route", {PathKind::udp4, PathRoute::vpn}, {PathKind::udp4, PathRoute::vpn}, true},
        {"same kind, no route", {PathKind::relay, std::nullopt}, {PathKind::relay, std::nullopt}, true},
        {"route only on one side", {PathKind::relay, PathRoute::unknown}, {PathKind::relay, std::nullopt}, false},
        {"different routes", {PathKind::udp6, PathRoute::physical}, {PathKind::udp6, PathRoute::loopback}, false},
        {"different kinds", {PathKind::localTCP, PathRoute::physical}, {PathKind::mappedTCP, PathRoute::physical},
         false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.left == row.right, row.equal) << row.label;
        // The swapped comparison proves symmetry, which matters for the row with a route on one
        // side.
        EXPECT_EQ(row.right == row.left, row.equal) << row.label;
    }
}

}  // namespace
}  // namespace vantely
