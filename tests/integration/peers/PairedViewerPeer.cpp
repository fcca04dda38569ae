// A paired controller viewing a host's screen through the host's paired
// listener, run as its own process inside a lab namespace:
//
//   paired_viewer_peer view endpoint=ADDRESS:PORT end=FILE group=FILE picture=FILE
//
// It dials the endpoint as the end's device (with the end's key, on the
// end's paired route, the group bundle of FILE as it knows the group) and
// proves itself as a paired controller does; it prints "connected" once the
// host's gateway admitted it. On the input line "view" it relays one viewer
// (vncsnapshot) through that connection, writes the picture to the picture
// FILE and prints "viewed". Every failure prints "failed WHAT".

#include <iostream>
#include <string>

#include "Platform/Crypto/P256.hpp"
#include "VantelyAccessProtocol/GroupBundle.hpp"
#include "tests/VantelyAccessClient/LocalNetwork/PairedLANLoopback.hpp"
#include "tests/integration/LabEndFile.hpp"
#include "tests/integration/RelayScopeLabEnd.hpp"
#include "tests/integration/VNCViewing.hpp"
#include "tests/integration/peers/PeerProgram.hpp"

namespace vantely {
namespace {

using peer_program::Arguments;
using peer_program::say;

void runViewer(const Arguments& arguments) {
    const auto end = testing::readLabEnd<testing::RelayScopeLabEnd>(arguments.text("end"));
    const testing::TestDevice member{end.device, crypto::P256PrivateKey::fromRaw(end.key)};
    const auto& route = std::get<AccessRoute::Paired>(end.route.value);
    runtime::testing::TestLoop loop;
    auto client =
        testing::loopbackPairedClient(member, testing::readLabEnd<GroupBundle>(arguments.text("group")),
                                      peer_program::endpointOf(arguments.text("endpoint")), HostAccessClock::live());
    GatewayByteStream stream = loop.run(client.connect(route.groupID, route.hostID));
    say("connected");
    for (std::string line; std::getline(std::cin, line);) {
        if (line != "view") continue;
        if (testing::pictureThrough(loop, stream, arguments.text("picture")).empty())
            throw std::runtime_error("no picture came through");
        say("viewed");
        return;
    }
    stream.close();
}

}  // namespace
}  // namespace vantely

int main(int argc, char** argv) {
    using namespace vantely;
    auto status = peer_program::runMode(argc, argv, "paired_viewer_peer", {{"view", runViewer}});
    peer_program::endUnderBackgroundWork(status);
}
