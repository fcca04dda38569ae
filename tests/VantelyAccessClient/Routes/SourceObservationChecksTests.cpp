#include <gtest/gtest.h>

#include "VantelyAccessClient/Routes/SourceObservationChecks.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

const std::string serviceHost = "access.vantely.app";

RendezvousRequest openRegistration() {
    return RendezvousRequest{AccessRoute{AccessRoute::Paired{UUID::random(), UUID::random()}},
                             PairingDevice{},
                             RendezvousRequest::Open{UUID::random()},
                             1'800'000'000,
                             UUID::random(),
                             std::nullopt,
                             std::nullopt};
}

std::string controlPath(const RendezvousRequest& registration) {
    return "/v3/control/" + std::to_string(registration.route.shardIndex());
}

std::optional<PairingError> refusalOf(const std::string& url, const std::string& localAddress,
                                      const std::vector<std::uint16_t>& ports, const RendezvousRequest& registration) {
    return testing::failureCaseOf<PairingError>(
        [&] { checkSourceObservation(url, localAddress, ports, registration, serviceHost); });
}

TEST(SourceObservationChecks, TheURLIsTheServiceOnItsPortOrALoopbackPlainURLOnTheRouteShard) {
    auto registration = openRegistration();
    const std::string path = controlPath(registration);
    const std::string otherShard = "/v3/control/" + std::to_string((registration.route.shardIndex() + 1) % 4);
    struct Case {
        std::string url;
        bool accepted;
        bool loopback;
    };
    const Case cases[] = {
        {"wss://access.vantely.app" + path, true, false},
        {"wss://access.vantely.app:443" + path, true, false},
        {"ws://127.0.0.1:8080" + path, true, true},
        {"ws://localhost" + path, true, true},
        {"ws://[::1]:9000" + path, true, true},
        {"wss://access.vantely.app:8443" + path, false, false},
        {"ws://access.vantely.app" + path, false, false},
        {"ws://10.1.0.2" + path, false, false},
        {"wss://other.vantely.app" + path, false, false},
        {"https://access.vantely.app" + path, false, false},
        {"wss://access.vantely.app" + otherShard, false, false},
        {"wss://access.vantely.app/v3/control/", false, false},
        {"wss://access.vantely.app" + path + "?probe=1", false, false},
        {"wss://access.vantely.app" + path + "#probe", false, false},
        {"wss://host@access.vantely.app" + path, false, false},
        {"wss://host:secret@access.vantely.app" + path, false, false},
        {"not a URL", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string local = c.loopback ? "127.0.0.1" : "10.1.0.2";
        if (!c.accepted) {
            EXPECT_EQ(refusalOf(c.url, local, {50000}, registration), PairingError::invalidProof);
            continue;
        }
        auto target = checkSourceObservation(c.url, local, {50000}, registration, serviceHost);
        EXPECT_EQ(target.loopback, c.loopback);
        EXPECT_EQ(target.leaseID, std::get<RendezvousRequest::Open>(registration.operation).leaseID);
    }
}

TEST(SourceObservationChecks, PortsNumberOneToEightDistinctAndEligible) {
    auto registration = openRegistration();
    const std::string url = "wss://access.vantely.app" + controlPath(registration);
    struct Case {
        const char* label;
        std::vector<std::uint16_t> ports;
        bool accepted;
    };
    const Case cases[] = {
        {"one", {50000}, true},
        {"eight", {49152, 49153, 49154, 49155, 49156, 49157, 49158, 65535}, true},
        {"repeated", {50000, 50000}, false},
        {"none", {}, false},
        {"nine", {50001, 50002, 50003, 50004, 50005, 50006, 50007, 50008, 50009}, false},
        {"below the eligible range", {49151}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto refusal = refusalOf(url, "10.1.0.2", c.ports, registration);
        EXPECT_EQ(refusal, c.accepted ? std::nullopt : std::optional(PairingError::invalidProof));
    }
}

TEST(SourceObservationChecks, TheLocalAddressIsAUsableNumericAddressLoopbackOnlyForALoopbackURL) {
    auto registration = openRegistration();
    const std::string secure = "wss://access.vantely.app" + controlPath(registration);
    const std::string loopback = "ws://127.0.0.1:8080" + controlPath(registration);
    struct Case {
        const char* local;
        bool acceptedSecure;
        bool acceptedLoopback;
    };
    const Case cases[] = {
        {"10.1.0.2", true, true},       {"2001:db8:1::2", true, true}, {"127.0.0.1", false, true},
        {"0.0.0.0", false, false},      {"host1.lab", false, false},   {"", false, false},
        {"224.0.0.1", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local);
        EXPECT_EQ(refusalOf(secure, c.local, {50000}, registration),
                  c.acceptedSecure ? std::nullopt : std::optional(PairingError::invalidProof));
        EXPECT_EQ(refusalOf(loopback, c.local, {50000}, registration),
                  c.acceptedLoopback ? std::nullopt : std::optional(PairingError::invalidProof));
    }
}

TEST(SourceObservationChecks, TheRegistrationMustOpenALease) {
    auto registration = openRegistration();
    const std::string url = "wss://access.vantely.app" + controlPath(registration);
    registration.operation = RendezvousRequest::Withdraw{UUID::random()};
    EXPECT_EQ(refusalOf(url, "10.1.0.2", {50000}, registration), PairingError::invalidProof);
}

}  // namespace
}  // namespace vantely
