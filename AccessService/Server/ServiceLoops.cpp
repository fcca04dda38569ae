#include "AccessService/Server/ServiceLoops.hpp"

#include <algorithm>

#include <boost/asio/steady_timer.hpp>

namespace vantely::service {

ServiceLoops::ServiceLoops(unsigned count) {
    for (unsigned index = 0; index < std::max(count, 1u); ++index) {
        // One thread runs each loop: its own posts skip the cross-thread wake-up.
        auto& context = *contexts_.emplace_back(std::make_unique<boost::asio::io_context>(1));
        // A timer brings the loop's reactor (its epoll, wake-up and timer descriptors) now, not at the
        // loop's first connection, when the descriptors may have run out.
        boost::asio::steady_timer reactorNow(context);
        work_.push_back(boost::asio::make_work_guard(context));
    }
}

ServiceLoops::~ServiceLoops() {
    stop();
    join();
}

asio::any_io_executor ServiceLoops::executor() const { return contexts_.front()->get_executor(); }

std::vector<asio::any_io_executor> ServiceLoops::executors() const {
    std::vector<asio::any_io_executor> executors;
    for (const auto& context : contexts_) executors.push_back(context->get_executor());
    return executors;
}

void ServiceLoops::run() {
    startOthers(1);
    contexts_.front()->run();
    join();
}

void ServiceLoops::start() { startOthers(0); }

void ServiceLoops::stop() {
    for (auto& guard : work_) guard.reset();
    for (auto& context : contexts_) context->stop();
}

void ServiceLoops::startOthers(std::size_t first) {
    for (std::size_t index = first; index < contexts_.size(); ++index)
        threads_.emplace_back([context = contexts_[index].get()] { context->run(); });
}

void ServiceLoops::join() {
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
    threads_.clear();
}

}  // namespace vantely::service
