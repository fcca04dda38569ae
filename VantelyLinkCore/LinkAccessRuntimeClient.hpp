#pragma once

#include <functional>
#include <utility>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "VantelyLinkCore/LinkCleanupState.hpp"
#include "VantelyLinkCore/LinkRuntimeCapabilities.hpp"
#include "VantelyLinkCore/LinkRuntimeEvent.hpp"
#include "VantelyLinkCore/PersistentAccessRequest.hpp"
#include "VantelyLinkCore/PreparedTemporaryShare.hpp"
#include "VantelyLinkCore/TemporaryShareRequest.hpp"

namespace vantely {

/// How the controller drives the runtime that really shares this device.
/// Every operation may be called from any thread, also concurrently; the two
/// admission closes also run from cancellation handlers on whatever thread
/// cancels, so they must never block. Copies share the captured state.
class LinkAccessRuntimeClient {
public:
    template <class T>
    using Async = runtime::asio::awaitable<T>;

    /// Prepares a share for the request; a reason the user should see is
    /// thrown as a LinkFailure.
    using StartTemporary = std::function<Async<PreparedTemporaryShare>(TemporaryShareRequest)>;
    using CloseAdmission = std::function<void(UUID)>;
    /// Ends what the request holds; never fails.
    using Release = std::function<Async<LinkCleanupState>(UUID)>;
    /// Returning means enabled; throws when it cannot be.
    using EnablePersistent = std::function<Async<void>(PersistentAccessRequest)>;
    using Events = std::function<runtime::AsyncStream<LinkRuntimeEvent>()>;

    LinkAccessRuntimeClient(LinkRuntimeCapabilities capabilities, StartTemporary startTemporary,
                            CloseAdmission closeTemporaryAdmission, Release stopTemporary,
                            EnablePersistent enablePersistent, CloseAdmission closePersistentAdmission,
                            Release disablePersistent, Events events)
        : startTemporary(std::move(startTemporary)),
          closeTemporaryAdmission(std::move(closeTemporaryAdmission)),
          stopTemporary(std::move(stopTemporary)),
          enablePersistent(std::move(enablePersistent)),
          closePersistentAdmission(std::move(closePersistentAdmission)),
          disablePersistent(std::move(disablePersistent)),
          events(std::move(events)),
          capabilities_(std::move(capabilities)) {}

    /// The client of a device where no runtime can be built: nothing is
    /// capable, starts and enables fail with remoteAccessUnavailable, releases
    /// are complete at once and the events have already ended. Made once.
    static const LinkAccessRuntimeClient& unavailable();

    /// Fixed when the client is made.
    const LinkRuntimeCapabilities& capabilities() const { return capabilities_; }

    StartTemporary startTemporary;
    /// Admit no further guest under the request.
    CloseAdmission closeTemporaryAdmission;
    Release stopTemporary;
    EnablePersistent enablePersistent;
    /// Admit no further device under the request.
    CloseAdmission closePersistentAdmission;
    Release disablePersistent;
    /// The runtime's own reports; one stream per call.
    Events events;

private:
    LinkRuntimeCapabilities capabilities_;
};

}  // namespace vantely
