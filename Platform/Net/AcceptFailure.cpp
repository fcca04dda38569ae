/*
 * Sorts accept errors into the listener's reactions and spaces out retries; an unlisted error
 * counts as momentary, so it does not end the listener.
 */
#include "Platform/Net/AcceptFailure.hpp"

#include <algorithm>

#include <boost/asio/error.hpp>

namespace vantely::net {

AcceptFailure classifyAcceptFailure(const boost::system::error_code& error) {
    namespace errors = boost::asio::error;
    if (error == errors::connection_aborted) return AcceptFailure::peerGaveUp;
    if (error == errors::bad_descriptor || error == errors::not_socket || error == errors::invalid_argument ||
        error == errors::fault)
        return AcceptFailure::listenerUnusable;
    return AcceptFailure::momentary;
}

runtime::Clock::duration AcceptPauses::next() {
    auto pause = next_;
    // Runs 4, 8, 16 and so on to 1024 ms, then stays there.
    next_ = std::min(2 * next_, longest);
    return pause;
}

}  // namespace vantely::net
