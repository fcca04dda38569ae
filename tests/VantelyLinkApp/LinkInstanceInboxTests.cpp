/*
 * Posts numbered requests to an inbox and checks their order, the limit on how many wait, and what
 * closing does. The io_context runs on the test's own thread, and only inside loop.run(), so each
 * test decides when deliveries happen and the log needs no lock.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>
#include <vector>

#include "VantelyLinkApp/LinkInstanceInbox.hpp"

namespace vantely {
namespace {

// The index makes each request different, so comparing the log also shows the order.
LinkInstanceRequest inboxRequest(std::size_t index) {
    return {true, {"vantely-benchmark://test/" + std::to_string(index)}};
}

/// The inbox with a delivery attached on `loop`, logging to `log`.
void attachInboxLog(LinkInstanceInbox& inbox, boost::asio::io_context& loop, std::vector<LinkInstanceRequest>& log) {
    // The log is held by reference and must outlive every run of the loop.
    inbox.attach(loop.get_executor(), [&log](LinkInstanceRequest request) { log.push_back(std::move(request)); });
}

TEST(LinkInstanceInbox, RequestsBeforeTheAttachmentComeFirstAndInOrder) {
    auto inbox = std::make_shared<LinkInstanceInbox>();
    boost::asio::io_context loop;
    std::vector<LinkInstanceRequest> log;
    EXPECT_TRUE(inbox->post(inboxRequest(0)));
    EXPECT_TRUE(inbox->post(inboxRequest(1)));
    attachInboxLog(*inbox, loop, log);
    EXPECT_TRUE(inbox->post(inboxRequest(2)));
    EXPECT_TRUE(log.empty()) << "delivered on the loop, never inside post or attach";
    // run() returns once no work is left, so the log is complete afterwards.
    loop.run();
    EXPECT_EQ(log, (std::vector<LinkInstanceRequest>{inboxRequest(0), inboxRequest(1), inboxRequest(2)}));
}

TEST(LinkInstanceInbox, AFullQueueRefusesTheNextRequest) {
    auto inbox = std::make_shared<LinkInstanceInbox>();
    for (std::size_t index = 0; index < LinkInstanceInbox::maximumQueuedRequests; ++index)
        EXPECT_TRUE(inbox->post(inboxRequest(index)));
    EXPECT_FALSE(inbox->post(inboxRequest(99)));
    boost::asio::io_context loop;
    std::vector<LinkInstanceRequest> log;
    attachInboxLog(*inbox, loop, log);
    loop.run();
    ASSERT_EQ(log.size(), LinkInstanceInbox::maximumQueuedRequests);
    // The last entry is the last one accepted: the refused 99 neither joined the queue nor pushed
    // an older request out.
    EXPECT_EQ(log.back(), inboxRequest(LinkInstanceInbox::maximumQueuedRequests - 1));
    // Delivered, they make room again.
    EXPECT_TRUE(inbox->post(inboxRequest(100)));
}

TEST(LinkInstanceInbox, NothingIsDeliveredOnceClosed) {
    auto inbox = std::make_shared<LinkInstanceInbox>();
    boost::asio::io_context loop;
    std::vector<LinkInstanceRequest> log;
    attachInboxLog(*inbox, loop, log);
    EXPECT_TRUE(inbox->post(inboxRequest(0)));
    // Request 0 was accepted and its delivery was due on the loop, yet closing before the loop
    // runs still drops it.
    inbox->close();
    EXPECT_FALSE(inbox->post(inboxRequest(1)));
    loop.run();
    EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace vantely
