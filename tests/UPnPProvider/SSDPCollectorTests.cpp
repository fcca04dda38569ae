#include <gtest/gtest.h>

#include "UPnPProvider/SSDPCollector.hpp"
#include "tests/UPnPProvider/LinkFixture.hpp"

namespace vantely {
namespace {

using testing::address;

// The server text varies the datagram without touching what identifies the responder. An absent
// usn leaves the header out altogether.
std::string answer(std::optional<std::string> usn, const std::string& server = "Linux UPnP/1.1",
                   const std::string& status = "200 OK") {
    std::string text = "HTTP/1.1 " + status + "\r\nLOCATION: http://192.168.1.1:5000/rootDesc.xml\r\n"
                       "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:2\r\nSERVER: " + server + "\r\n";
    if (usn) text += "USN: " + *usn + "\r\n";
    return text + "\r\n";
}

struct Collecting {
    SSDPCollector collector{testing::homeLink(), SSDPSearchConfiguration{}};

    void take(const std::string& datagram, const char* source, int times = 1) {
        for (int i = 0; i < times; ++i)
            collector.take(viewOf(datagram), false, address(source), std::chrono::milliseconds(5));
    }
    const SSDPSearchReport& report() const { return collector.report(); }
};

const char* const routerSource = "192.168.1.1";
const char* const neighbourSource = "192.168.1.50";

// The neighbour's 300 datagrams split into 1 responder, 255 duplicates and 44 discarded, so 256
// from one host are looked at. The router's 300 give 1 and 299: that cap does not apply to it.
TEST(SSDPCollector, RepeatsOfOneHostAreCountedAndCapped) {
    Collecting fromNeighbour;
    fromNeighbour.take(answer("uuid:a"), neighbourSource, 300);
    EXPECT_EQ(fromNeighbour.report().datagrams, 300);
    EXPECT_EQ(fromNeighbour.report().responders.size(), 1u);
    EXPECT_EQ(fromNeighbour.report().duplicates, 255);
    EXPECT_EQ(fromNeighbour.report().discarded, 44);
    EXPECT_EQ(fromNeighbour.report().responders[0].source, address(neighbourSource));
    EXPECT_EQ(fromNeighbour.report().responders[0].delay, std::chrono::milliseconds(5));

    Collecting fromRouter;
    fromRouter.take(answer("uuid:a"), routerSource, 300);
    EXPECT_EQ(fromRouter.report().responders.size(), 1u);
    EXPECT_EQ(fromRouter.report().duplicates, 299);
    EXPECT_EQ(fromRouter.report().discarded, 0);
}

// The pair with one USN and the pair without a USN differ only in SERVER, so either pair gives one
// responder and one duplicate.
TEST(SSDPCollector, ResponderKeysAreTheUSNOrTheLocationAndTarget) {
    Collecting collecting;
    collecting.take(answer("uuid:a", "one"), routerSource);
    collecting.take(answer("uuid:a", "two"), routerSource);
    collecting.take(answer(std::nullopt, "one"), routerSource);
    collecting.take(answer(std::nullopt, "two"), routerSource);
    collecting.take(answer("", "one"), routerSource);
    EXPECT_EQ(collecting.report().responders.size(), 3u);
    EXPECT_EQ(collecting.report().duplicates, 2);
}

// One neighbour keeps 8 of 9 responders and a second fills the shared limit of 16. The late host
// then raises only the datagram count. The router has its own 32, so 8 of its 40 are over.
TEST(SSDPCollector, CapsRespondersPerHostAndForAllHostsButTheRouter) {
    Collecting collecting;
    for (int i = 0; i < 9; ++i) collecting.take(answer("uuid:n" + std::to_string(i)), neighbourSource);
    EXPECT_EQ(collecting.report().responders.size(), 8u);
    EXPECT_EQ(collecting.report().overSourceLimit, 1);

    for (int i = 0; i < 8; ++i) collecting.take(answer("uuid:m" + std::to_string(i)), "192.168.1.51");
    EXPECT_TRUE(collecting.report().reachedLimit);
    auto before = collecting.report();
    collecting.take(answer("uuid:late"), "192.168.1.52");
    EXPECT_EQ(collecting.report().datagrams, before.datagrams + 1);
    EXPECT_EQ(collecting.report().responders.size(), 16u);
    for (int i = 0; i < 40; ++i) collecting.take(answer("uuid:r" + std::to_string(i)), routerSource);
    EXPECT_EQ(collecting.report().responders.size(), 16u + 32u);
    EXPECT_EQ(collecting.report().overSourceLimit, 1 + 8);
}

TEST(SSDPCollector, RefusesWhatIsOffLinkTooLongOrNotAnAnswer) {
    Collecting collecting;
    collecting.take(answer("uuid:x"), "10.0.0.1");
    // This is the link's own local address: inside the subnet, yet counted as off the link.
    collecting.take(answer("uuid:x"), "192.168.1.20");
    EXPECT_EQ(collecting.report().offLink, 2);
    collecting.take(answer("uuid:x", "s", "404 Not Found"), routerSource);
    collecting.take("garbage", routerSource);
    EXPECT_EQ(collecting.report().malformed, 2);

    auto exact = answer("uuid:exact");
    // The header name and line end take 9 characters, so the padding brings the datagram to
    // exactly 2048, the longest accepted here. It goes in ahead of the final blank line.
    exact.insert(exact.size() - 2, "X-PAD: " + std::string(2048 - exact.size() - 9, 'p') + "\r\n");
    ASSERT_EQ(exact.size(), 2048u);
    collecting.take(exact, routerSource);
    EXPECT_EQ(collecting.report().responders.size(), 1u);
    // The text is a valid answer; the true flag alone makes it malformed.
    collecting.collector.take(viewOf(answer("uuid:long")), true, address(routerSource), {});
    EXPECT_EQ(collecting.report().malformed, 3);
    EXPECT_EQ(collecting.report().datagrams, 6);
    EXPECT_EQ(collecting.report().duplicates, 0);
}

}  // namespace
}  // namespace vantely
