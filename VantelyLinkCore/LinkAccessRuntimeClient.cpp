/*
 * Builds a runtime client that can share nothing: requests for access fail with
 * remoteAccessUnavailable, cleanups report completion, and the event stream has already ended.
 */
#include "VantelyLinkCore/LinkAccessRuntimeClient.hpp"

namespace vantely {

namespace {

/// Thrown inside the coroutine, so the caller sees it when it awaits.
PreparedTemporaryShare refusedUnavailableShare() { fail(LinkProblem::remoteAccessUnavailable); }

LinkAccessRuntimeClient makeUnavailableRuntimeClient() {
    return LinkAccessRuntimeClient(
        LinkRuntimeCapabilities{},
        [](TemporaryShareRequest) -> LinkAccessRuntimeClient::Async<PreparedTemporaryShare> {
            co_return refusedUnavailableShare();
        },
        [](UUID) {},
        [](UUID) -> LinkAccessRuntimeClient::Async<LinkCleanupState> { co_return LinkCleanupState::complete; },
        [](PersistentAccessRequest) -> LinkAccessRuntimeClient::Async<void> {
            fail(LinkProblem::remoteAccessUnavailable);
            // Not reached, but it makes the lambda a coroutine; without it the failure would be
            // thrown by the call instead of the await.
            co_return;
        },
        [](UUID) {},
        [](UUID) -> LinkAccessRuntimeClient::Async<LinkCleanupState> { co_return LinkCleanupState::complete; },
        [] {
            runtime::AsyncStream<LinkRuntimeEvent> events(runtime::BufferingPolicy::unbounded());
            // Finished before it is handed out, so a reader sees the end at once instead of
            // waiting.
            events.finish();
            return events;
        });
}

}  // namespace

const LinkAccessRuntimeClient& LinkAccessRuntimeClient::unavailable() {
    // Built on the first call, which the language makes thread-safe, and then shared by later
    // callers.
    static const LinkAccessRuntimeClient client = makeUnavailableRuntimeClient();
    return client;
}

}  // namespace vantely
