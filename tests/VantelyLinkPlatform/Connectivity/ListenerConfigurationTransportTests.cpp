/*
 * Checks how stored settings become the transport a listener uses to reach its relay service, and
 * which test policy that transport carries. sourcesWith packs chosen settings and a policy into
 * the two callbacks that listenerServiceTransport reads, so a test varies one input and looks at
 * the resulting URL, traversal setup or error. The last test covers the stored policy by itself,
 * including a read that throws.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Platform/Settings/ServiceSettings.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerServiceTransport.hpp"
#include "VantelyLinkPlatform/Connectivity/StoredTransportTestPolicy.hpp"
#include "tests/support/ScopedServiceSettings.hpp"

namespace vantely::testing {
namespace {

/// Sources whose settings name `serviceURL` as the base (none: the built-in
/// host's), and whose stored policy is `policy`.
ListenerServiceSources sourcesWith(std::optional<std::string> serviceURL,
                                   TransportTestPolicy policy = TransportTestPolicy::defaultPolicy(),
                                   std::string host = std::string(settings::builtInServiceHost)) {
    // The returned callbacks own copies of the settings and policy, so repeated reads give the
    // same values after this function has returned.
    settings::ServiceSettings chosen;
    chosen.serviceHost = std::move(host);
    chosen.serviceURL = std::move(serviceURL);
    return {[chosen] { return chosen; }, [policy] { return policy; }};
}

TEST(ListenerConfigurationTransport, TheSettingsNameTheService) {
    struct Case {
        const char* label;
        std::optional<std::string> serviceURL;
        std::string host;
        std::string relayURL;
        bool mapsTraversal;
    };
    const std::string builtIn(settings::builtInServiceHost);
    const Case cases[] = {
        {"built-in", std::nullopt, builtIn, "wss://access.vantely.app/v3/relay", true},
        {"a deployment of its own", std::nullopt, "access.example.org", "wss://access.example.org/v3/relay", true},
        {"local http", "http://127.0.0.1:8080", builtIn, "ws://127.0.0.1:8080/v3/relay", false},
        {"local http by name", "http://localhost:9", builtIn, "ws://localhost:9/v3/relay", false},
        {"the service over https", "https://access.vantely.app", builtIn, "wss://access.vantely.app/v3/relay", true},
    };
    for (const auto& c : cases) {
        // The transport checks a secure base against the process's configured host.
        ScopedServiceSettings configured(ScopedServiceSettings::withHost(c.host));
        auto transport = listenerServiceTransport(sourcesWith(c.serviceURL, TransportTestPolicy::defaultPolicy(), c.host));
        EXPECT_EQ(transport.relayURL.absoluteString(), c.relayURL) << c.label;
        EXPECT_EQ(transport.traversalConfiguration.mapping.has_value(), c.mapsTraversal) << c.label;
    }
}

TEST(ListenerConfigurationTransport, ABaseTheTransportRefusesFailsTheBuild) {
    // Each entry breaks the rules in its own way: plain http to a host that is not local, https to
    // a host other than the configured one, a foreign scheme, a path after the port, a user name,
    // and a scheme in capitals.
    const char* refused[] = {"http://example.com", "https://example.com", "ftp://127.0.0.1",
                             "http://127.0.0.1:8080/path", "https://user@access.vantely.app",
                             "HTTP://127.0.0.1:8080"};
    for (const char* configured : refused) {
        try {
            listenerServiceTransport(sourcesWith(std::string(configured)));
            // Without this line, a base that was wrongly accepted would leave the try block
            // quietly and the test would pass.
            ADD_FAILURE() << configured << " was accepted";
        } catch (const PairingFailure& failure) {
            EXPECT_EQ(failure.code(), PairingError::invalidLink) << configured;
        }
    }
}

TEST(ListenerConfigurationTransport, TheTransportCarriesTheStoredTestPolicy) {
    // The two flags differ, so swapping them on the way would be noticed.
    TransportTestPolicy policy{.directTCP = false, .directUDP = true};
    EXPECT_EQ(listenerServiceTransport(sourcesWith(std::nullopt, policy)).testPolicy, policy);
}

TEST(ListenerConfigurationTransport, UnreadableSettingsGiveTheDefaultPolicy) {
    // The loader throws something other than a pairing error, and storedTransportTestPolicy must
    // absorb it instead of passing it on.
    TransportTestSettings failing([]() -> TransportTestPolicy { throw std::runtime_error("unreadable"); },
                                  [](const TransportTestPolicy&) {});
    EXPECT_EQ(storedTransportTestPolicy(failing), TransportTestPolicy::defaultPolicy());
    // A readable policy comes back unchanged, even with both direct routes switched off.
    TransportTestSettings stored([] { return TransportTestPolicy{false, false}; }, [](const TransportTestPolicy&) {});
    EXPECT_EQ(storedTransportTestPolicy(stored), (TransportTestPolicy{false, false}));
}

}  // namespace
}  // namespace vantely::testing
