#pragma once

// What the preview experience's tests share: an experience of one scenario
// on the Qt main actor and a virtual clock, with every snapshot it publishes
// logged; requests of each kind; connecting and answering up to
// `displaying`; running the experience's operations to their end and reading
// the typed refusal they end with.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyClient/RemoteConnectionRequest.hpp"
#include "VantelyClient/RemoteEndpoint.hpp"
#include "VantelyClient/RemoteVirtualDisplays.hpp"
#include "VantelyUI/Qt/PreviewRemoteDesktopExperience.hpp"
#include "VantelyUI/Qt/QtMainActor.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely::testing {

/// A request for the preview computer; virtual displays need `highPerformance`.
inline RemoteConnectionRequest previewTestRequest(RemoteDesktopMode mode = RemoteDesktopMode::standard,
                                                  std::optional<RemoteVirtualDisplays> virtualDisplays = std::nullopt,
                                                  bool audioEnabled = true) {
    return {RemoteEndpoint::create("preview.example", 5900),
            mode,
            RemoteSessionPreference::modeDefault,
            "alex",
            std::move(virtualDisplays),
            audioEnabled};
}

/// A high-performance request for `count` virtual displays of `size`.
inline RemoteConnectionRequest previewTestVirtualDisplaysRequest(
    RemoteVirtualDisplays::Count count, RemotePixelSize size, bool dynamicResolution,
    RemoteDisplayScale scale = RemoteDisplayScale::standard) {
    return previewTestRequest(RemoteDesktopMode::highPerformance,
                              RemoteVirtualDisplays(count, size, dynamicResolution, scale));
}

/// A connection identifier no experience made.
inline RemoteConnectionID previewTestForeignConnection() {
    return RemoteConnectionID{*UUID::parse("0B7E2C4A-91D3-4F6E-8A25-3C7D9E1F0A6B")};
}

/// Runs `operation` on the Qt event loop to its end; what it threw, if
/// anything.
inline std::exception_ptr previewTestRun(runtime::asio::awaitable<void> operation) {
    std::exception_ptr thrown;
    auto task = runtime::spawn(runtime::MainActor::executor(), [&]() -> runtime::asio::awaitable<void> {
        try {
            co_await std::move(operation);
        } catch (...) {
            thrown = std::current_exception();
        }
    });
    EXPECT_TRUE(processEventsUntil([&] { return task.isFinished(); })) << "the operation never ended";
    return thrown;
}

/// The case of `Failure<Error>` that `thrown` holds; none when nothing was
/// thrown, a failure of the test when something else was.
template <class Error>
std::optional<Error> previewTestRefusal(const std::exception_ptr& thrown) {
    if (!thrown) return std::nullopt;
    try {
        std::rethrow_exception(thrown);
    } catch (const Failure<Error>& failure) {
        return failure.code();
    } catch (const std::exception& other) {
        ADD_FAILURE() << "threw " << other.what();
    }
    return std::nullopt;
}

/// The same for a synchronous call.
template <class Error>
std::optional<Error> previewTestRefusal(const std::function<void()>& call) {
    try {
        call();
    } catch (...) {
        return previewTestRefusal<Error>(std::current_exception());
    }
    return std::nullopt;
}

/// The same for an asynchronous operation, run to its end.
template <class Error>
std::optional<Error> previewTestRefusal(runtime::asio::awaitable<void> operation) {
    return previewTestRefusal<Error>(previewTestRun(std::move(operation)));
}

/// An experience of `scenario` whose delays run on `clock`, with the Qt loop
/// installed as the main actor and every published snapshot in `published`.
/// One rig at a time: it owns the main actor's installation.
struct PreviewExperienceRig {
    explicit PreviewExperienceRig(RemoteDesktopPreviewScenario scenario)
        : experience(PreviewRemoteDesktopExperience::create(scenario, std::nullopt, clock.clock())) {
        experience->setPublishObserver(
            [this](const RemoteDesktopSnapshot& snapshot) { published.push_back(snapshot); });
    }
    PreviewExperienceRig(const PreviewExperienceRig&) = delete;
    PreviewExperienceRig& operator=(const PreviewExperienceRig&) = delete;

    RemoteDesktopSnapshot snapshot() const { return experience->snapshot(); }

    /// The context of the shown display; a failure of the test without one.
    RemoteInputContext context() const {
        const auto current = snapshot();
        EXPECT_TRUE(current.connectionID && current.display) << "no display is shown";
        if (!current.connectionID || !current.display) return {};
        return {*current.connectionID, current.display->id(), current.display->generation()};
    }

    /// Answers the pending challenge: credentials the challenge accepts, or
    /// the first session offered.
    void answer() {
        const auto pending = snapshot().pendingChallenge;
        ASSERT_TRUE(pending) << "no challenge is pending";
        const bool asksCredentials =
            std::holds_alternative<RemoteChallengeKind::AccountCredentials>(pending->kind.value);
        auto response =
            asksCredentials
                ? RemoteChallengeResponse::credentials({"alex", "preview"})
                : RemoteChallengeResponse::sessionChoice(
                      std::get<RemoteChallengeKind::SessionSelection>(pending->kind.value).choices.front().id);
        const auto thrown = previewTestRun(experience->respond(pending->id, std::move(response)));
        EXPECT_FALSE(thrown) << "the answer was refused";
    }

    /// Connects and answers every challenge; the session then shows its
    /// desktop (or stops where its scenario stops).
    RemoteConnectionID connectAndAnswer(const RemoteConnectionRequest& request = previewTestRequest()) {
        const auto connection = experience->connect(request);
        for (int challenges = 0; challenges < 2 && snapshot().pendingChallenge; ++challenges) answer();
        return connection;
    }

    /// Connects, answers, and expects the desktop shown.
    RemoteConnectionID display(const RemoteConnectionRequest& request = previewTestRequest()) {
        const auto connection = connectAndAnswer(request);
        EXPECT_EQ(snapshot().phase, RemoteConnectionPhase::connected);
        EXPECT_EQ(snapshot().presentation, RemotePresentationState::displaying);
        return connection;
    }

    /// Since the log was last cleared.
    std::vector<RemoteDesktopSnapshot> takePublished() { return std::exchange(published, {}); }

    runtime::MainActor::Installation installation = QtMainActor::install();
    runtime::VirtualClock clock;
    std::vector<RemoteDesktopSnapshot> published;
    std::shared_ptr<PreviewRemoteDesktopExperience> experience;
};

/// Expects a refused call to have left the session alone: no snapshot
/// published and the current one unchanged.
inline void expectPreviewUntouched(PreviewExperienceRig& rig, const RemoteDesktopSnapshot& before) {
    EXPECT_TRUE(rig.published.empty()) << rig.published.size() << " snapshots published";
    EXPECT_EQ(rig.snapshot(), before);
}

}  // namespace vantely::testing
