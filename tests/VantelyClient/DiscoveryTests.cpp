/*
 * Checks how discovery values are normalised and compared, and that a browse delivers its
 * snapshots in order. The table tests give each row a label, which SCOPED_TRACE adds to a failure
 * so the row can be found. The equality tests build on one another: errors sit inside statuses,
 * and both sit inside snapshots. The last test sends such snapshots through a client built around
 * a scripted stream and gathers them with a coroutine.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/AsyncStream.hpp"
#include "VantelyClient/RemoteComputerDiscoveryClient.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

// There is no expected name, because the name must come back exactly as given and is compared with
// the input.
struct ServiceIDCase {
    const char* label;
    std::string name;
    std::string type;
    std::string domain;
    std::string expectedType;
    std::string expectedDomain;
};

// The type loses the dots at both ends and is lower-cased; the domain is treated the same way and
// then gets exactly one trailing dot. So "..Example.COM.." becomes "example.com.", and an empty
// domain becomes ".". Only ASCII letters change case: in "ÉCOLE.local" the É stays while COLE
// turns into "cole".
TEST(DiscoveryServiceID, NormalisesTypeAndDomainButNotName) {
    const ServiceIDCase cases[] = {
        {"capitals with a trailing dot; name as announced", "Anna's Mac.", "_RFB._TCP.", "local.", "_rfb._tcp",
         "local."},
        {"Local without a dot", "Studio", "_rfb._tcp", "Local", "_rfb._tcp", "local."},
        {"local with its dot stays", "Studio", "_rfb._tcp", "local.", "_rfb._tcp", "local."},
        {"dots at both ends, several", "Studio", ".._rfb._tcp..", "..Example.COM..", "_rfb._tcp", "example.com."},
        {"empty domain", "Studio", "_rfb._tcp", "", "_rfb._tcp", "."},
        {"domain of dots only", "Studio", "...", "...", "", "."},
        {"letters beyond ASCII keep their case", "Studio", "_rfb._tcp", "ÉCOLE.local", "_rfb._tcp", "École.local."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const RemoteBonjourServiceID id(row.name, row.type, row.domain);
        EXPECT_EQ(id.name(), row.name);
        EXPECT_EQ(id.type(), row.expectedType);
        EXPECT_EQ(id.domain(), row.expectedDomain);
    }
}

struct ServiceIDEqualityCase {
    const char* label;
    RemoteBonjourServiceID first;
    RemoteBonjourServiceID second;
    bool expectedEqual;
};

// Both IDs are normalised when built, so "_RFB._tcp." matches "_rfb._tcp" and "LOCAL" matches
// "local.". The name is left alone, so "Studio" and "studio" are two different services.
TEST(DiscoveryServiceID, EqualityAndHashUseTheNormalisedTexts) {
    const ServiceIDEqualityCase cases[] = {
        {"name case differs", {"Studio", "_rfb._tcp", "local"}, {"studio", "_rfb._tcp", "local"}, false},
        {"type case and dot differ", {"Studio", "_RFB._tcp.", "local"}, {"Studio", "_rfb._tcp", "local"}, true},
        {"domain case and dot differ", {"Studio", "_rfb._tcp", "LOCAL"}, {"Studio", "_rfb._tcp", "local."}, true},
        {"types differ", {"Studio", "_rfb._tcp", "local"}, {"Studio", "_vnc._tcp", "local"}, false},
        {"domains differ", {"Studio", "_rfb._tcp", "local"}, {"Studio", "_rfb._tcp", "example.com"}, false},
    };
    const std::hash<RemoteBonjourServiceID> hash;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.first == row.second, row.expectedEqual);
        // Equal IDs must hash alike or unordered containers would miss them. Unequal IDs may
        // lawfully collide, so their hashes are not compared.
        if (row.expectedEqual) {
            EXPECT_EQ(hash(row.first), hash(row.second));
        }
    }
}

using DiscoveryError = RemoteDiscoveryError;
using DiscoveryStatus = RemoteDiscoveryStatus;

struct DiscoveryErrorCase {
    const char* label;
    DiscoveryError first;
    DiscoveryError second;
    bool expectedEqual;
};

// The kind of error counts as well as its number: DNS{1} differs from Network{1} although both
// carry 1.
TEST(DiscoveryError, EqualByCaseAndCode) {
    const DiscoveryErrorCase cases[] = {
        {"dns 1 and dns 1", {DiscoveryError::DNS{1}}, {DiscoveryError::DNS{1}}, true},
        {"dns 1 and dns 2", {DiscoveryError::DNS{1}}, {DiscoveryError::DNS{2}}, false},
        {"dns 1 and network 1", {DiscoveryError::DNS{1}}, {DiscoveryError::Network{1}}, false},
        {"network 1 and tls 1", {DiscoveryError::Network{1}}, {DiscoveryError::TLS{1}}, false},
        {"tls -1 and tls -1", {DiscoveryError::TLS{-1}}, {DiscoveryError::TLS{-1}}, true},
        {"denied and denied", {DiscoveryError::LocalNetworkDenied{}}, {DiscoveryError::LocalNetworkDenied{}}, true},
        {"timed out and invalid endpoint",
         {DiscoveryError::ResolutionTimedOut{}},
         {DiscoveryError::InvalidEndpoint{}},
         false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.first == row.second, row.expectedEqual);
    }
}

struct DiscoveryStatusCase {
    const char* label;
    DiscoveryStatus first;
    DiscoveryStatus second;
    bool expectedEqual;
};

TEST(DiscoveryStatus, EqualByCaseAndError) {
    // Waiting and Failed share this one error in the first row, so only the kind of status can
    // make them unequal.
    const DiscoveryError denied{DiscoveryError::LocalNetworkDenied{}};
    const DiscoveryStatusCase cases[] = {
        {"waiting and failed, both denied",
         {DiscoveryStatus::Waiting{denied}},
         {DiscoveryStatus::Failed{denied}},
         false},
        {"waiting denied twice", {DiscoveryStatus::Waiting{denied}}, {DiscoveryStatus::Waiting{denied}}, true},
        {"failed with different codes",
         {DiscoveryStatus::Failed{{DiscoveryError::DNS{1}}}},
         {DiscoveryStatus::Failed{{DiscoveryError::DNS{2}}}},
         false},
        {"starting and browsing", {DiscoveryStatus::Starting{}}, {DiscoveryStatus::Browsing{}}, false},
        {"browsing twice", {DiscoveryStatus::Browsing{}}, {DiscoveryStatus::Browsing{}}, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.first == row.second, row.expectedEqual);
    }
}

// The endpoint and service type are the same for every computer built here, so two of them differ
// only by name and model.
RemoteDiscoveredComputer discoveryTestComputer(const char* name, const char* modelIdentifier) {
    return {RemoteBonjourServiceID(name, "_rfb._tcp", "local"), RemoteEndpoint::create("192.0.2.10", 5900),
            RemoteDeviceProfile(modelIdentifier)};
}

// Builds a fresh value on each call, so a caller may change its copy freely. The change rows rely
// on its contents: two different computers to swap, at least one resolution failure to edit, and a
// truncation flag that starts out false.
RemoteDiscoverySnapshot discoveryTestSnapshot() {
    return {{DiscoveryStatus::Browsing{}},
            {discoveryTestComputer("Studio", "Mac13,1"), discoveryTestComputer("Laptop", "Mac15,3")},
            {{RemoteBonjourServiceID("Old", "_rfb._tcp", "local"), {DiscoveryError::ResolutionTimedOut{}}}},
            false};
}

// Each change edits one part of the snapshot in place and leaves the rest as built.
struct SnapshotChangeCase {
    const char* label;
    std::function<void(RemoteDiscoverySnapshot&)> change;
};

TEST(DiscoverySnapshot, EveryFieldTakesPartInEquality) {
    const SnapshotChangeCase cases[] = {
        {"status", [](auto& s) { s.status = {DiscoveryStatus::Starting{}}; }},
        {"computer order", [](auto& s) { std::swap(s.computers[0], s.computers[1]); }},
        {"a computer's profile", [](auto& s) { s.computers[0].deviceProfile = RemoteDeviceProfile("Mac14,13"); }},
        {"a computer's endpoint",
         [](auto& s) { s.computers[0].endpoint = RemoteEndpoint::create("192.0.2.11", 5900); }},
        {"a resolution failure's error",
         [](auto& s) { s.resolutionFailures[0].error = {DiscoveryError::InvalidEndpoint{}}; }},
        {"truncation", [](auto& s) { s.isTruncated = true; }},
    };
    // Two separately built snapshots must be equal first; otherwise the inequality checks below
    // would pass without proving anything about the changed field.
    EXPECT_EQ(discoveryTestSnapshot(), discoveryTestSnapshot());
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        // Starting anew for each row keeps an earlier change from hiding a field that equality
        // ignores.
        auto changed = discoveryTestSnapshot();
        row.change(changed);
        EXPECT_NE(changed, discoveryTestSnapshot());
    }
}

// The client is taken by value so that the coroutine frame holds its own copy across suspensions.
runtime::asio::awaitable<std::vector<RemoteDiscoverySnapshot>> collectDiscoverySnapshots(
    RemoteComputerDiscoveryClient client) {
    std::vector<RemoteDiscoverySnapshot> received;
    // The loop ends when next() gives an empty optional, which is how the end of the stream shows.
    // Each snapshot is moved out, as it is not used again.
    const auto snapshots = client.browse();
    while (auto snapshot = co_await snapshots.next()) received.push_back(std::move(*snapshot));
    co_return received;
}

TEST(DiscoveryClient, AScriptedBrowserIsInjected) {
    const RemoteDiscoverySnapshot starting{{DiscoveryStatus::Starting{}}, {}, {}, false};
    // All snapshots are yielded and the stream finished before it is returned, so the stream has
    // to keep them until the reader asks. The lambda captures by reference, which holds because
    // the browse runs to its end while "starting" is still in scope.
    const RemoteComputerDiscoveryClient client{[&] {
        runtime::AsyncStream<RemoteDiscoverySnapshot> snapshots;
        snapshots.yield(starting);
        snapshots.yield(discoveryTestSnapshot());
        snapshots.finish();
        return snapshots;
    }};
    // Comparing whole vectors checks the order and the number of snapshots as well as their
    // contents.
    const auto received = testing::runToEnd(collectDiscoverySnapshots(client));
    EXPECT_EQ(received, (std::vector<RemoteDiscoverySnapshot>{starting, discoveryTestSnapshot()}));
}

}  // namespace
}  // namespace vantely
