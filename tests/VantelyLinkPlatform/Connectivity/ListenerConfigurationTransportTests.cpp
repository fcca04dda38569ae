#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerServiceTransport.hpp"
#include "VantelyLinkPlatform/Connectivity/StoredTransportTestPolicy.hpp"

namespace vantely::testing {
namespace {

/// Sources whose environment holds `configured` under the service URL
/// variable alone, and whose stored policy is `policy`.
ListenerServiceSources sourcesWith(std::optional<std::string> configured,
                                   TransportTestPolicy policy = TransportTestPolicy::defaultPolicy()) {
    return {[configured](std::string_view name) -> std::optional<std::string> {
                if (name != serviceURLVariable) return std::nullopt;
                return configured;
            },
            [policy] { return policy; }};
}

std::string builtInRelayURL() { return "wss://" + defaults::serviceHostName() + "/v3/relay"; }

TEST(ListenerConfigurationTransport, TheEnvironmentNamesTheServiceWhenItGivesAURL) {
    struct Case {
        const char* label;
        std::optional<std::string> configured;
        std::string relayURL;
        bool mapsTraversal;
    };
    const Case cases[] = {
        {"unset", std::nullopt, builtInRelayURL(), true},
        {"not a URL", "not a url", builtInRelayURL(), true},
        {"empty", "", builtInRelayURL(), true},
        {"local http", "http://127.0.0.1:8080", "ws://127.0.0.1:8080/v3/relay", false},
        {"local http by name", "http://localhost:9", "ws://localhost:9/v3/relay", false},
        {"the service over https", "https://" + defaults::serviceHostName(), builtInRelayURL(), true},
    };
    for (const auto& c : cases) {
        auto transport = listenerServiceTransport(sourcesWith(c.configured));
        EXPECT_EQ(transport.relayURL.absoluteString(), c.relayURL) << c.label;
        EXPECT_EQ(transport.traversalConfiguration.mapping.has_value(), c.mapsTraversal) << c.label;
    }
}

TEST(ListenerConfigurationTransport, LocalHTTPIsAllowedExactlyForTheSchemeHTTPAsWritten) {
    struct Case {
        const char* label;
        std::optional<std::string> configured;
        bool allowLocalHTTP;
    };
    const Case cases[] = {
        {"http", "http://127.0.0.1:8080", true},
        {"https", "https://example.com", false},
        {"upper-case HTTP", "HTTP://127.0.0.1:8080", false},
        {"built-in", std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveListenerServiceBase(c.configured).allowLocalHTTP, c.allowLocalHTTP) << c.label;
}

TEST(ListenerConfigurationTransport, ABaseTheTransportRefusesFailsTheBuild) {
    const char* refused[] = {"http://example.com", "https://example.com", "ftp://127.0.0.1",
                             "http://127.0.0.1:8080/path", "https://user@access.vantely.app"};
    for (const char* configured : refused) {
        try {
            listenerServiceTransport(sourcesWith(std::string(configured)));
            ADD_FAILURE() << configured << " was accepted";
        } catch (const PairingFailure& failure) {
            EXPECT_EQ(failure.code(), PairingError::invalidLink) << configured;
        }
    }
}

TEST(ListenerConfigurationTransport, TheTransportCarriesTheStoredTestPolicy) {
    TransportTestPolicy policy{.directTCP = false, .directUDP = true};
    EXPECT_EQ(listenerServiceTransport(sourcesWith(std::nullopt, policy)).testPolicy, policy);
}

TEST(ListenerConfigurationTransport, UnreadableSettingsGiveTheDefaultPolicy) {
    TransportTestSettings failing([]() -> TransportTestPolicy { throw std::runtime_error("unreadable"); },
                                  [](const TransportTestPolicy&) {});
    EXPECT_EQ(storedTransportTestPolicy(failing), TransportTestPolicy::defaultPolicy());
    TransportTestSettings stored([] { return TransportTestPolicy{false, false}; }, [](const TransportTestPolicy&) {});
    EXPECT_EQ(storedTransportTestPolicy(stored), (TransportTestPolicy{false, false}));
}

}  // namespace
}  // namespace vantely::testing
