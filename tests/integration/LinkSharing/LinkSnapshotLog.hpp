#pragma once

// Every snapshot a link controller publishes, read by a task of its own as
// the application's interface reads them, so a test can wait for a state
// and afterwards check the whole road the share took.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Runtime/Task.hpp"
#include "VantelyLinkCore/LinkController.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely::testing {

/// The name of the case a temporary share is in.
inline std::string shareCaseName(const TemporaryShareState& share) {
    // In the order of the state's cases.
    static constexpr std::array<const char*, 7> names{"preparing", "inviting", "connecting", "waitingForConsent",
                                                      "active",    "failed",   "idle"};
    static_assert(std::variant_size_v<TemporaryShareState::Value> == names.size());
    return names.at(share.value.index());
}

class LinkSnapshotLog {
public:
    LinkSnapshotLog(runtime::testing::TestLoop& loop, const std::shared_ptr<LinkController>& controller)
        : loop_(loop), shared_(std::make_shared<Shared>()) {
        LinkSnapshotStream stream = loop.run(controller->snapshots());
        reader_ = runtime::spawn(loop.executor(), read(std::move(stream), shared_));
    }
    ~LinkSnapshotLog() {
        reader_.cancel();
        loop_.run(reader_.join());
    }
    LinkSnapshotLog(const LinkSnapshotLog&) = delete;
    LinkSnapshotLog& operator=(const LinkSnapshotLog&) = delete;

    /// The first snapshot after the one the last wait returned for which
    /// `holds` is true; fails the test and returns none when the stream ends
    /// or a minute passes first.
    std::optional<LinkSnapshot> waitFor(const std::function<bool(const LinkSnapshot&)>& holds,
                                        const std::string& what) {
        std::unique_lock lock(shared_->mutex);
        std::optional<LinkSnapshot> found;
        const bool arrived = shared_->changed.wait_for(lock, std::chrono::minutes(1), [&] {
            for (; cursor_ < shared_->seen.size(); ++cursor_)
                if (holds(shared_->seen[cursor_])) {
                    found = shared_->seen[cursor_++];
                    return true;
                }
            return shared_->ended;
        });
        lock.unlock();
        if (!arrived || !found) ADD_FAILURE() << "no snapshot came with " << what << "; the share went " << roadText();
        return found;
    }
    /// waitFor a share in case `name`.
    std::optional<LinkSnapshot> waitForShare(const std::string& name) {
        return waitFor([&](const LinkSnapshot& snapshot) { return shareCaseName(snapshot.temporaryShare) == name; },
                       "a share " + name);
    }

    /// The cases the share went through, each once in a row.
    std::vector<std::string> shareRoad() const {
        std::lock_guard lock(shared_->mutex);
        std::vector<std::string> road;
        for (const LinkSnapshot& snapshot : shared_->seen)
            if (std::string name = shareCaseName(snapshot.temporaryShare); road.empty() || road.back() != name)
                road.push_back(std::move(name));
        return road;
    }

    /// The road so far with the last problem shown, for failure messages.
    std::string roadText() const {
        std::string text;
        for (const std::string& name : shareRoad()) text += name + " ";
        std::lock_guard lock(shared_->mutex);
        if (!shared_->seen.empty() && shared_->seen.back().problem)
            text += "(problem " + std::string(caseName(*shared_->seen.back().problem)) + ")";
        return text;
    }

    /// Checks that the share went `expected`'s way: the stream keeps only the
    /// newest snapshot, so a case may be missing only where a newer snapshot
    /// replaced one before it was read.
    void expectRoad(const std::vector<std::string>& expected) const {
        const std::vector<std::string> road = shareRoad();
        std::size_t skipped = 0;
        {
            std::lock_guard lock(shared_->mutex);
            skipped = shared_->skipped;
        }
        auto next = expected.begin();
        for (const std::string& name : road) {
            next = std::find(next, expected.end(), name);
            ASSERT_NE(next, expected.end()) << name << " is off the road or out of order";
            ++next;
        }
        EXPECT_LE(expected.size() - road.size(), skipped) << "cases missing with no snapshot replaced";
    }

private:
    struct Shared {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<LinkSnapshot> seen;
        std::size_t skipped = 0;
        bool ended = false;
    };

    static runtime::asio::awaitable<void> read(LinkSnapshotStream stream, std::shared_ptr<Shared> shared) {
        for (;;) {
            std::optional<LinkSnapshot> snapshot;
            try {
                auto reading = stream.next();
                snapshot = co_await std::move(reading);
            } catch (...) {
                // Cancelled at the test's end.
            }
            {
                std::lock_guard lock(shared->mutex);
                shared->skipped = stream.skippedCount();
                if (snapshot)
                    shared->seen.push_back(std::move(*snapshot));
                else
                    shared->ended = true;
            }
            shared->changed.notify_all();
            if (!snapshot) co_return;
        }
    }

    runtime::testing::TestLoop& loop_;
    std::shared_ptr<Shared> shared_;
    std::size_t cursor_ = 0;
    runtime::Task<void> reader_;
};

}  // namespace vantely::testing
