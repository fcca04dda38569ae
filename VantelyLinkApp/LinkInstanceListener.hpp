#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>

#include "Platform/Files/OwnedDescriptor.hpp"
#include "Platform/IPC/ListeningService.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyLinkApp/LinkInstanceInbox.hpp"
#include "VantelyLinkApp/LinkInstanceSettings.hpp"

// The first window launch's end of the hand-off: the window role's socket,
// served for as long as the value lives. Only a peer of this user running
// this program is admitted; its request, decoded within bounds, is queued
// for the interface and then acknowledged. A request that is oversized or
// not a request ends its connection unanswered.

namespace vantely {

class LinkInstanceListener {
public:
    /// Serves `service` (bound, listening, its instance lock held) on the
    /// settings' socket executor.
    LinkInstanceListener(ipc::ListeningService service, const LinkInstanceSettings& settings);
    /// Stops serving; nothing is delivered afterwards. The socket file is
    /// removed, if it is still the one bound here, before the lock goes.
    ~LinkInstanceListener();
    LinkInstanceListener(const LinkInstanceListener&) = delete;
    LinkInstanceListener& operator=(const LinkInstanceListener&) = delete;

    /// See LinkInstanceInbox::attach.
    void deliverTo(runtime::asio::any_io_executor executor, LinkInstanceInbox::Delivery deliver) {
        inbox_->attach(std::move(executor), std::move(deliver));
    }
    const std::filesystem::path& socketPath() const { return location_.socketPath; }

private:
    std::shared_ptr<LinkInstanceInbox> inbox_ = std::make_shared<LinkInstanceInbox>();
    ipc::ServiceLocation location_;
    files::OwnedDescriptor instanceLock_;
    dev_t boundDevice_ = 0;
    ino_t boundInode_ = 0;
    runtime::Task<void> serving_;
};

}  // namespace vantely
