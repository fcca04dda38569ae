// A guest of a temporary share meets the local user's answer: the window
// application shares this screen (Xvnc on 127.0.0.1:5900 behind the
// program's own consent front) through the service stand-in, a guest dials
// the link copied from the window, and the user answers the program's
// dialog. Everything runs in a network namespace of its own, so that port
// 5900 is this test's; the desktop session is started there too, as its
// buses and display are reached by sockets of that namespace.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <exception>
#include <future>
#include <optional>
#include <string>

#include "Platform/Core/URL.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporaryGuestCoordinator.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkListenerConfiguration.hpp"
#include "tests/integration/ConsentServer.hpp"
#include "tests/integration/LinkDesktop/LinkDesktopTesting.hpp"
#include "tests/integration/ServiceTestPeers.hpp"
#include "tests/support/FreshProcessNetwork.hpp"
#include "tests/support/ScopedServiceSettings.hpp"
#include "tests/support/XvncServer.hpp"

namespace vantely::testing {
namespace {

class LinkDesktopGuestConsent : public LinkDesktopTest, public ::testing::WithParamInterface<bool> {
protected:
    // The session starts inside the test's own namespace, and reports there.
    void SetUp() override {}
    void TearDown() override {}

    void play() {
        TemporaryDirectory directory;
        std::optional<XvncServer> vnc;
        if (auto failure = startXvnc(vnc, 5900, directory)) {
            ADD_FAILURE() << *failure;
            return;
        }
        LoopbackServiceStandIn service;
        ASSERT_TRUE(service.answers());
        // The program goes before the service and Xvnc, and a failure shows its side.
        struct Ending {
            LinkDesktopGuestConsent& test;
            ~Ending() {
                if (HasFailure()) test.reportFailure();
                test.endSession();
            }
        } ending{*this};
        if (auto failure = session_.start()) FAIL() << "no desktop session: " << *failure;
        // The guest, in this process, meets the same service.
        settings::ServiceSettings guestService;
        guestService.serviceURL = service.origin("http");
        ScopedServiceSettings guest(guestService);
        answerAGuest(startLinkWithService(service.origin("http")));
    }

private:
    void answerAGuest(DesktopProgram& program) {
        const bool allows = GetParam();
        const auto app = instanceOf(program);
        ASSERT_TRUE(pressIn(app, "Temporary Sharing", "list item"));
        ASSERT_TRUE(becomesEnabled(app, "Start Temporary Sharing", "push button")) << "Screen Sharing is ready";
        ASSERT_TRUE(pressIn(app, "Start Temporary Sharing", "push button"));
        ASSERT_TRUE(becomesEnabled(app, "Copy Link", "push button")) << "the invitation is out";
        ASSERT_TRUE(pressIn(app, "Copy Link", "push button"));
        std::optional<std::string> link;
        ASSERT_TRUE(eventually([&] { return (link = session_.clipboard()) && !link->empty(); }));
        expectTrayOffersStop(true);

        runtime::testing::TestLoop loop;
        TemporaryGuestCoordinator guest("Guest iPad", PairingDevice::Kind::iPad,
                                        {true, nullptr, &LinkListenerConfiguration::prepareGuest},
                                        HostAccessClock::live(), loop.executor());
        try {
            const auto url = URL::parse(*link);
            ASSERT_TRUE(url) << *link;
            const PairingPreview preview = loop.run(guest.stage(*url));
            const TemporaryGuestRoute route = loop.run(guest.prepare(preview.id));
            const GatewayByteStream session = loop.run(guest.connect(route.id, route.invitationID, route.hostID));
            auto opening = std::async(std::launch::async, [&] { return playGuestOpening(loop, session); });

            ASSERT_TRUE(showsIn(app, "Allow", "push button")) << "the local user is asked";
            EXPECT_TRUE(eventually([] { return establishedTo(5900).empty(); })) << "the guest waits outside Xvnc";
            screenshot(std::string("desktop-guest-consent-") + (allows ? "allow" : "deny"));
            ASSERT_TRUE(pressIn(app, allows ? "Allow" : "Deny", "push button"));
            if (allows) {
                EXPECT_EQ(opening.get(), Bytes(4, 0)) << "the local user accepted";
                const auto [width, height] = exchangeInitialisation(loop, session);
                EXPECT_EQ(width, 1024) << "Xvnc's ServerInit";
                EXPECT_EQ(height, 768);
                requestOnePixel(loop, session);
            } else {
                EXPECT_EQ(opening.get(), (Bytes{0, 0, 0, 1})) << "the local user refused";
                EXPECT_TRUE(establishedTo(5900).empty()) << "nothing reached Xvnc";
            }
            loop.run(guest.closeConnection());
        } catch (const std::exception& failure) {
            ADD_FAILURE() << "the guest: " << failure.what();
        }
        loop.run(guest.cancel());
        ASSERT_TRUE(becomesEnabled(app, "Start Temporary Sharing", "push button")) << "the share ended";
        expectTrayOffersStop(false);
    }

    /// Whether the tray's menu offers to stop sharing, as `offered` says.
    void expectTrayOffersStop(bool offered) {
        const auto icon = trayIcon();
        ASSERT_TRUE(icon.has_value());
        const auto items = session_.openTrayMenu(*icon, application);
        EXPECT_EQ(contains(items, "Stop Sharing"), offered) << ::testing::PrintToString(items);
        if (offered) screenshot("desktop-tray-menu-sharing");
        session_.run({"xdotool", "key", "Escape"});
        EXPECT_TRUE(popupsClosed());
    }
};

TEST_P(LinkDesktopGuestConsent, TheLocalUsersAnswerLetsTheGuestInOrKeepsItOut) {
    inFreshProcessNetwork([this] { play(); });
}

INSTANTIATE_TEST_SUITE_P(Answers, LinkDesktopGuestConsent, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? std::string("allow") : std::string("deny"); });

}  // namespace
}  // namespace vantely::testing
