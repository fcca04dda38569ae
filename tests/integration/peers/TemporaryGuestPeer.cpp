// A guest of a temporary share, run as its own process inside a lab
// namespace, so its sockets and name lookups are that namespace's and its
// service configuration is what its home's file says, as for every role:
//
//   temporary_guest_peer guest link=URL
//
// It prints "refused ERROR" when the link is not taken (nothing is sent
// then), "connected" once it reached the sharing computer, "answer HEX" (the
// consent's security result: 00000000 when the local user let it in) and,
// when let in, "screen WIDTHxHEIGHT" (the server's initialisation) and
// "pixel" (one pixel of the screen read).

#include <csignal>
#include <exception>
#include <optional>
#include <string>

#include "Platform/Core/URL.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporaryGuestCoordinator.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkListenerConfiguration.hpp"
#include "tests/integration/peers/PeerProgram.hpp"
#include "tests/integration/RFBGuestSide.hpp"

namespace vantely {
namespace {

void runGuest(const peer_program::Arguments& arguments) {
    const auto url = URL::parse(arguments.text("link"));
    if (!url) {
        peer_program::say("refused unparsable");
        return;
    }
    runtime::testing::TestLoop loop;
    TemporaryGuestCoordinator guest("Guest iPad", PairingDevice::Kind::iPad,
                                    {true, nullptr, &LinkListenerConfiguration::prepareGuest}, HostAccessClock::live(),
                                    loop.executor());
    std::optional<PairingPreview> preview;
    try {
        preview = loop.run(guest.stage(*url));
    } catch (const PairingFailure& refusal) {
        peer_program::say(std::string("refused ") + refusal.what());
        return;
    }
    try {
        const TemporaryGuestRoute route = loop.run(guest.prepare(preview->id));
        const GatewayByteStream session = loop.run(guest.connect(route.id, route.invitationID, route.hostID));
        peer_program::say("connected");
        const Bytes answer = testing::playGuestOpening(loop, session);
        peer_program::say("answer " + hexEncode(answer));
        if (answer == Bytes(4, 0)) {
            const auto [width, height] = testing::exchangeInitialisation(loop, session);
            peer_program::say("screen " + std::to_string(width) + "x" + std::to_string(height));
            testing::requestOnePixel(loop, session);
            peer_program::say("pixel");
        }
        loop.run(guest.closeConnection());
    } catch (...) {
        loop.run(guest.cancel());
        throw;
    }
    loop.run(guest.cancel());
}

}  // namespace
}  // namespace vantely

int main(int argc, char** argv) {
    using namespace vantely;
    // A host that hung up must fail a write, not end the guest unheard.
    std::signal(SIGPIPE, SIG_IGN);
    peer_program::endUnderBackgroundWork(peer_program::runMode(argc, argv, "temporary_guest_peer", {{"guest", runGuest}}));
}
