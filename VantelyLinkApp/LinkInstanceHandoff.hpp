#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "VantelyLinkApp/LinkInstanceListener.hpp"
#include "VantelyLinkApp/LinkInstanceSettings.hpp"

// The window role is single-instance per user: a second window application
// would assemble a second host gateway, coordinator and worker client. The
// first launch listens on `$XDG_RUNTIME_DIR/vantely-link/app.sock`; a later
// one hands it an activation and its benchmark links there, then exits. An
// instance lock beside the socket decides who is first, so two launches at
// once end with exactly one listener, and a socket left by an instance that
// died is replaced by the next first launch.

namespace vantely {

class LinkInstanceHandoff {
public:
    enum class Role {
        /// This launch listens, for as long as the hand-off lives, and
        /// later launches' requests wait for `deliverTo`.
        first,
        /// A first instance acknowledged this launch's request: exit 0.
        forwarded,
        /// No hand-off at all: a preview, no usable runtime directory, or
        /// something other than a socket of this user at the socket's path.
        standalone,
        /// Another launch holds the claim but acknowledged nothing in time
        /// (it hangs, or is not this program): start no second window
        /// application.
        unanswered,
    };

    /// How long a launch keeps trying to reach the instance holding the
    /// claim, or to take the claim over once that instance is gone.
    static constexpr runtime::Clock::duration patience = std::chrono::seconds(3);

    /// Decides this window launch's role from its `arguments` (the preview
    /// model, `selectsPreviewModel`: standalone) and what holds the window role's socket; blocks
    /// the calling thread meanwhile, on a loop of its own, so call it before
    /// the interface's loop runs. Never throws for the environment.
    static LinkInstanceHandoff claim(const std::vector<std::string>& arguments, const LinkInstanceSettings& settings);

    Role role() const { return role_; }
    /// While `first`: from now on each later launch's request reaches
    /// `deliver` on `executor` (the main actor), one at a time in arrival
    /// order, those that came before this call first. Once; otherwise it
    /// does nothing. Destroy the hand-off on that executor's thread.
    void deliverTo(runtime::asio::any_io_executor executor, LinkInstanceInbox::Delivery deliver);
    /// While `first`: where it listens.
    std::filesystem::path socketPath() const;

    /// Stops listening, if first (see ~LinkInstanceListener).
    ~LinkInstanceHandoff() = default;
    LinkInstanceHandoff(LinkInstanceHandoff&&) noexcept = default;
    LinkInstanceHandoff& operator=(LinkInstanceHandoff&&) noexcept = default;

private:
    LinkInstanceHandoff(Role role, std::unique_ptr<LinkInstanceListener> listener)
        : role_(role), listener_(std::move(listener)) {}

    Role role_;
    std::unique_ptr<LinkInstanceListener> listener_;
};

}  // namespace vantely
