#include "VantelyFiles/TransferStoreQueues.hpp"

#include <pthread.h>

#include <array>
#include <utility>

#include "Platform/Runtime/BackgroundExecutors.hpp"

namespace vantely::transfer_store {
namespace {

namespace asio = runtime::asio;

/// One serial queue. Its label names the thread while a job runs (the
/// kernel keeps 15 bytes of a thread name, so the label is short enough to
/// tell the two queues apart), and the thread gets its pool name back after.
class SerialQueue {
public:
    explicit SerialQueue(const char* label) : label_(label), strand_(asio::make_strand(blockingWorkExecutor())) {}

    void run(std::function<void()> job) {
        asio::post(strand_, [label = label_, job = std::move(job)] {
            std::array<char, 16> previous{};
            const bool named = ::pthread_getname_np(::pthread_self(), previous.data(), previous.size()) == 0;
            ::pthread_setname_np(::pthread_self(), label);
            job();
            if (named) ::pthread_setname_np(::pthread_self(), previous.data());
        });
    }

private:
    const char* label_;
    asio::strand<asio::any_io_executor> strand_;
};

}  // namespace

void runOnReclaimer(std::function<void()> job) {
    static SerialQueue reclaimer("VTS.reclaimer");
    reclaimer.run(std::move(job));
}

void runOnSweeper(std::function<void()> job) {
    static SerialQueue sweeper("VTS.sweeper");
    sweeper.run(std::move(job));
}

}  // namespace vantely::transfer_store
