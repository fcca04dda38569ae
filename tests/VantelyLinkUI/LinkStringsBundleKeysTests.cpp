/*
 * Checks the shipped English table against the keys and arguments the interface uses. The table is
 * loaded once and shared by both tests. One test gathers keys from enum cases, key functions and
 * fixed name lists and looks each up; the other fills format texts with sample arguments of the
 * right types. Both rely on LinkStrings answering with the key itself when it has no usable text,
 * so a result equal to the key means failure.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "VantelyAccessClient/Benchmark/NetworkBenchmarkResult.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkRouting.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkError.hpp"
#include "VantelyAccessClient/Records/NetworkBenchmarkPath.hpp"
#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"
#include "VantelyLinkCore/LinkCleanupState.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkConnectivitySnapshot.hpp"
#include "VantelyLinkPlatform/Diagnostics/BackgroundItemStatus.hpp"
#include "VantelyLinkUI/LinkDestination.hpp"
#include "VantelyLinkUI/LinkProblemText.hpp"
#include "VantelyLinkUI/LinkStatusPresentation.hpp"
#include "VantelyLinkUI/LinkStrings.hpp"
#include "VantelyLinkUI/LinkUpdateStatus.hpp"

// The English texts the bundle ships: every key the interface composes from
// a case name, for every case, and every format text taking the arguments
// its caller passes.

namespace vantely {
namespace {

// Loads on first use and keeps the table for the rest of the run. When no bundle folder is located
// the result is an empty LinkStrings, which the size check in the first test reports.
const LinkStrings& linkStringsShipped() {
    static const LinkStrings shipped = [] {
        const auto directory = LinkStrings::bundle.locate(ResourceBundleLocation::standardCandidates());
        return directory ? LinkStrings::load(*directory, LinkStrings::fallbackLanguage) : LinkStrings();
    }();
    return shipped;
}

// E can't be deduced from the parameters, so callers name it, and that also selects this overload
// over the list version. For Relay the keys are connectivity.relay. followed by each case name.
template <NamedEnum E>
void appendLinkStringsKeys(std::vector<std::string>& keys, std::string_view prefix, std::string_view suffix = {}) {
    // Walking all cases means a newly added one is looked up without an edit here, and fails until
    // it has a text.
    for (const auto value : allCases<E>()) {
        keys.push_back(std::string(prefix) + std::string(caseName(value)) + std::string(suffix));
    }
}

// For key parts that don't come from an enum. The names are listed by hand, so a new one is
// checked only after it is added to the caller's list.
void appendLinkStringsKeys(std::vector<std::string>& keys, std::string_view prefix,
                           std::initializer_list<std::string_view> names) {
    for (const auto name : names) {
        keys.push_back(std::string(prefix) + std::string(name));
    }
}

// Status, destination and problem keys come from the functions that produce them. The remaining
// prefixes are spelled out here and have to be kept in step with the interface. Repeated keys do
// no harm: groupUnlinked and devicesEmpty both add devices.emptyDetail, which is just looked up
// twice.
std::vector<std::string> linkStringsComposedKeys() {
    std::vector<std::string> keys;
    for (const auto presentation : allCases<PersistentAccessPresentation>()) {
        keys.push_back(LinkStatusPresentation::worker(presentation).titleKey());
        keys.push_back(LinkStatusPresentation::worker(presentation).detailKey());
    }
    for (const auto step : allCases<LinkStatusPresentation::Setup>()) {
        keys.push_back(LinkStatusPresentation::setup(step).titleKey());
        keys.push_back(LinkStatusPresentation::setup(step).detailKey());
    }
    for (const auto destination : allCases<LinkDestination>()) {
        keys.push_back(linkDestinationTitleKey(destination));
    }
    for (const auto problem : allCases<LinkProblem>()) {
        keys.emplace_back(problemTextKey(problem));
    }
    appendLinkStringsKeys<LinkConnectivitySnapshot::Relay>(keys, "connectivity.relay.");
    appendLinkStringsKeys<LinkConnectivitySnapshot::Mapping>(keys, "connectivity.mapping.");
    appendLinkStringsKeys<LinkConnectivitySnapshot::Provider>(keys, "connectivity.provider.");
    // The rows and the count rule's words.
    appendLinkStringsKeys(keys, "connectivity.", {"direct", "directTCP", "directUDP4", "directUDP6", "relay", "mapping",
                                                  "local", "other", "waiting", "inactive"});
    appendLinkStringsKeys<BackgroundItemStatus>(keys, "worker.background.");
    for (const auto cleanup : allCases<LinkCleanupState>()) {
        // The complete state is left out, so no cleanup text is required for it.
        if (cleanup != LinkCleanupState::complete) {
            keys.push_back("cleanup." + std::string(caseName(cleanup)));
        }
    }
    // Listed by hand and built from rawValue instead of caseName, so a status added to
    // LinkUpdateStatus has to be added here too before its text is checked.
    for (const auto status : {LinkUpdateStatus::unavailable, LinkUpdateStatus::ready, LinkUpdateStatus::checking,
                              LinkUpdateStatus::downloading, LinkUpdateStatus::waiting, LinkUpdateStatus::installing,
                              LinkUpdateStatus::upToDate, LinkUpdateStatus::failed}) {
        keys.push_back("updates.status." + std::string(rawValue(status)));
    }
    keys.emplace_back("updates.status.waitingManual");
    appendLinkStringsKeys<NetworkBenchmarkPath>(keys, "benchmark.path.");
    appendLinkStringsKeys<NetworkBenchmarkError>(keys, "benchmark.error.");
    appendLinkStringsKeys<NetworkBenchmarkRouting>(keys, "benchmark.routing.");
    // These statuses are constants of NetworkBenchmarkResult, so they go through the list
    // overload.
    appendLinkStringsKeys(keys, "benchmark.status.",
                          {NetworkBenchmarkResult::passed, NetworkBenchmarkResult::failed,
                           NetworkBenchmarkResult::skipped, NetworkBenchmarkResult::unavailable,
                           NetworkBenchmarkResult::cancelled});
    // Before the first stage the key is the prefix alone.
    appendLinkStringsKeys(keys, "benchmark.stage.",
                          {"", defaults::benchmarkResultStage, "credentials", "tunnel-setup", "mapped-discovery",
                           "mapped-network-policy", "mapped-dial", "local-discovery", "peer-authentication",
                           "path-validation", "idle-latency", "upload", "download", "complete"});
    // Only the presence of these four texts is checked here. The format test below also fills them
    // with a double and an integer.
    appendLinkStringsKeys(keys, "benchmark.loaded.",
                          {"upload.max", "upload.p95", "download.max", "download.p95"});
    return keys;
}

TEST(LinkStringsBundleKeys, EveryComposedKeyHasAnEnglishText) {
    const auto& strings = linkStringsShipped();
    // Stops on an empty table, which would otherwise produce one failure per key and bury the real
    // cause.
    ASSERT_GT(strings.size(), 0u);
    for (const auto& key : linkStringsComposedKeys()) {
        // A text that is identical to its key fails as well, since it can't be told apart from a
        // missing one.
        EXPECT_NE(strings.text(key), key) << "no text for " << key;
    }
}

// A format key with sample arguments in positional order: the first entry fills %1, the second %2.
struct LinkStringsShippedFormat {
    const char* key;
    std::vector<LinkTextArgument> arguments;
};

TEST(LinkStringsBundleKeys, EveryFormatTextTakesTheArgumentsItsCallerPasses) {
    const auto& strings = linkStringsShipped();
    // The types matter more than the values, because a specifier of another type makes the whole
    // text fall back to its key. That is why the string Studio can also stand in for a version.
    const auto count = LinkTextArgument(std::int64_t{3});
    const auto name = LinkTextArgument(std::string("Studio"));
    const auto milliseconds = LinkTextArgument(12.5);
    const std::vector<LinkStringsShippedFormat> formats{
        {"connectivity.connected", {count}},
        {"devices.actions", {name}},
        {"pair.removeDetail", {name}},
        {"updates.version", {name}},
        {"benchmark.speeds", {milliseconds, milliseconds}},
        {"benchmark.idleLatency", {milliseconds, count}},
        {"benchmark.loaded.upload.max", {milliseconds, count}},
        {"benchmark.loaded.upload.p95", {milliseconds, count}},
        {"benchmark.loaded.download.max", {milliseconds, count}},
        {"benchmark.loaded.download.p95", {milliseconds, count}},
    };
    for (const auto& [key, arguments] : formats) {
        SCOPED_TRACE(key);
        const auto formatted = strings.format(key, arguments);
        // Getting the key back means that the text is missing or that a specifier doesn't fit its
        // argument.
        EXPECT_NE(formatted, key);
        // None of the sample arguments contains a percent sign, so one in the result comes from
        // the text itself. A text with an escaped %% would fail here too.
        EXPECT_EQ(formatted.find('%'), std::string::npos);
    }
}

}  // namespace
}  // namespace vantely
