/*
 * Stands in for the remote desktop client under a model, without any network. Asynchronous
 * operations that go through perform() are recorded by name and then either finish at once or,
 * while holding is set, wait on a gate until release() is called with the same name. Snapshots
 * reach the model in two ways: by reading the current one, or through a stream that first yields
 * the current one and then whatever the test publishes. Setting the current snapshot does not
 * publish it, so a test decides which route the model sees.
 */
#pragma once

// An experience whose answers a test scripts: the snapshot it shows, the
// stream it publishes, and asynchronous operations that the test may hold
// and later release with success or a failure.

#include <cstddef>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/MainActor.hpp"
#include "VantelyClient/RemoteClientError.hpp"
#include "VantelyClient/RemotePreviewCaptureError.hpp"
#include "VantelyUI/RemoteDesktopExperience.hpp"

namespace vantely::testing {

// The parse result is dereferenced unchecked, so the text must remain a valid UUID. The context
// below is built from this value and has to stay after it.
inline const RemoteConnectionID scriptedConnection{*UUID::parse("7A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D")};
inline const RemoteInputContext scriptedContext{scriptedConnection, 1, 1};

/// A session in `phase` with `control`, otherwise plain; `hostUser` tells
/// snapshots apart where nothing else differs.
inline RemoteDesktopSnapshot scriptedSnapshot(RemoteConnectionPhase phase,
                                              RemoteControlAvailability control = RemoteControlAvailability::available,
                                              std::string hostUser = "Ada") {
    // The values are matched by position, so a field added to or moved within the snapshot type
    // must be mirrored here. The display is a valid 1280 by 800 one, since the result of create()
    // is dereferenced directly.
    return {
        std::nullopt,
        false,
        scriptedConnection,
        std::nullopt,
        phase,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        RemotePresentationState::displaying,
        *RemoteDisplayDescriptor::create(1, 1, {1280, 800}, {0, 0, {1280, 800}}, true),
        control,
        std::nullopt,
        RemoteDesktopCapabilities{},
        RemoteCursorState{},
        RemoteMediaHealth::progressing,
        std::nullopt,
        RemoteDisplayManagement{},
        RemoteAudioState::disabled,
        RemoteFileTransferCapabilities(false, false, false, 0, false, 0, false, false, false),
        RemoteClipboardState{},
        RemoteHostConnectionState{true, false, false, false},
        RemoteHostSessionMetadata{},
        std::move(hostUser),
        RemoteHostKeyboardState{},
    };
}

// The using-declaration keeps the base class's other resizeDisplay overloads visible, which the
// override below would otherwise hide.
class ScriptedExperience final : public RemoteDesktopExperience {
public:
    using RemoteDesktopClient::resizeDisplay;

    /// What snapshot() answers.
    RemoteDesktopSnapshot current = scriptedSnapshot(RemoteConnectionPhase::idle);
    /// What inputSink() answers.
    std::shared_ptr<RemoteInputSink> sink;
    /// What connect() throws, when anything.
    std::optional<RemoteClientError> connectFailure;
    /// While true, asynchronous operations wait for release().
    bool holding = false;
    /// Every operation called, in order, with its arguments where they matter.
    std::vector<std::string> calls;
    // Counts calls to snapshots() and is not lowered when a stream finishes.
    std::size_t subscriptions = 0;

    /// Ends the oldest held operation named `call` (failing it when `failure`
    /// is given); false when none is held.
    bool release(const std::string& call, std::exception_ptr failure = nullptr) {
        for (auto held = held_.begin(); held != held_.end(); ++held) {
            if (held->first != call) continue;
            // The gate is copied out before the erase destroys its entry; the copy still reaches
            // the coroutine waiting on it.
            auto gate = held->second;
            held_.erase(held);
            return failure ? gate.fail(std::move(failure)) : gate.resume();
        }
        return false;
    }

    /// Hands a snapshot to the latest subscriber.
    void publish(const RemoteDesktopSnapshot& snapshot) {
        // Does nothing before the first subscription.
        if (stream_) stream_->yield(snapshot);
    }
    void finishStream() {
        if (stream_) stream_->finish();
    }

    RemoteDesktopSnapshot snapshot() const override { return current; }
    std::shared_ptr<RemoteInputSink> inputSink() const override { return sink; }

    runtime::SubscriberStream<RemoteDesktopSnapshot> snapshots() override {
        ++subscriptions;
        // A new subscription replaces the stored stream, so publish() and finishStream() then act
        // on the new one. With room for one value, an unread snapshot is dropped in favour of a
        // later one, including the initial one yielded here.
        stream_.emplace(runtime::BufferingPolicy::bufferingNewest(1));
        stream_->yield(current);
        return {*stream_, {}};
    }

    RemoteConnectionID connect(const RemoteConnectionRequest&) override {
        // The call is recorded before the failure is thrown, so failed connects are listed too.
        // Connecting is synchronous and ignores holding.
        calls.emplace_back("connect");
        if (connectFailure) throw Failure<RemoteClientError>(*connectFailure);
        return scriptedConnection;
    }

    Async<void> respond(RemoteChallengeID, RemoteChallengeResponse response) override {
        // Indexed by the response's active alternative, so the order must follow its alternatives:
        // credentials, session number, cancel.
        static constexpr const char* kinds[] = {"respond credentials", "respond session", "respond cancel"};
        return perform(kinds[response.value.index()]);
    }
    Async<void> disconnect() override { return perform("disconnect"); }
    Async<void> setApplicationActivity(RemoteApplicationActivity activity) override {
        return perform("activity " + std::string(caseName(activity)));
    }
    Async<void> selectDisplay(RemoteDisplaySelection, RemoteInputContext) override { return perform("select"); }
    Async<void> resizeDisplay(RemotePixelSize size, std::optional<RemoteDisplayScale> scale,
                              RemoteInputContext) override {
        // A size of 1920 by 1080 at hiDPI, whose raw value is 2, gives "resize 1920x1080 scale 2";
        // without a scale the text ends in "keeping scale".
        return perform("resize " + std::to_string(size.width) + "x" + std::to_string(size.height) + " " +
                       (scale ? "scale " + std::to_string(rawValue(*scale)) : std::string("keeping scale")));
    }

    std::shared_ptr<RemoteDesktopSurface> surface() const override { return nullptr; }
    bool isDesktopVisible(RemoteConnectionID) const override { return false; }
    // Fails with unavailable whatever the arguments; it does not pass through perform(), so
    // holding and release() have no effect on it.
    Async<RemoteDesktopPreview> capturePreview(RemoteInputContext, std::int64_t) override {
        return runtime::MainActor::run([]() -> Async<RemoteDesktopPreview> {
            throw Failure<RemotePreviewCaptureError>(RemotePreviewCaptureError::unavailable);
        });
    }

private:
    // Takes the name by value so that the coroutine owns it instead of referring to a caller's
    // temporary.
    Async<void> perform(std::string call) {
        calls.push_back(call);
        // Holding is read once per operation, so clearing it later does not free those already
        // waiting; they still need release().
        if (!holding) co_return;
        runtime::Completion<void> gate;
        // The stored copy shares its state with the local gate, and it must be in the list before
        // the wait, or release() could not find it.
        held_.emplace_back(std::move(call), gate);
        co_await gate.wait();
    }

    std::optional<runtime::AsyncStream<RemoteDesktopSnapshot>> stream_;
    // Kept in order of arrival; the same name may occur more than once, and release() takes the
    // earliest.
    std::vector<std::pair<std::string, runtime::Completion<void>>> held_;
};

}  // namespace vantely::testing
