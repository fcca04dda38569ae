/*
 * Settles a window launch's role by alternating two attempts: to become the listening instance, or
 * to forward the request to the one that already is. claim runs this as a coroutine on a private
 * loop and blocks until it ends, then hands a won service to a listener. The other methods pass
 * through to that listener, which exists only in the first role.
 */
#include "VantelyLinkApp/LinkInstanceHandoff.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <cerrno>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include "Platform/IPC/ServiceLocation.hpp"
#include "VantelyLinkApp/LinkInstanceForwarding.hpp"
#include "VantelyLinkApp/LinkWindowOptions.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;
using Role = LinkInstanceHandoff::Role;

/// Between tries: the holder of the lock binds its socket right after
/// taking it, and a dead holder's lock is free at once.
constexpr runtime::Clock::duration linkClaimRetryPause = std::chrono::milliseconds(20);

/// Nothing, or a socket of this user, at `path`: only that is ever replaced.
bool linkSocketPathIsOurs(const std::filesystem::path& path) {
    struct stat status {};
    // lstat judges a symbolic link itself, so a link to a socket is refused. Of the errors only
    // ENOENT passes; a path that cannot be examined is not ours.
    if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT;
    return S_ISSOCK(status.st_mode) && status.st_uid == ::geteuid();
}

// How a claim ended. The service is set only with Role::first; a default value means standalone.
struct LinkClaimOutcome {
    Role role = Role::standalone;
    std::optional<ipc::ListeningService> service;
};

asio::awaitable<LinkClaimOutcome> claimLinkInstance(const LinkInstanceSettings& settings,
                                                    const LinkInstanceRequest& request) {
    const std::string name(linkInstanceServiceName);
    // Tested only after both attempts have failed, so even a slow launch tries once. A forward in
    // progress is not cut short by it and may wait for its own reply deadline of 5 seconds.
    const runtime::ContinuousInstant giveUp = settings.clock.now() + LinkInstanceHandoff::patience;
    while (true) {
        std::optional<ipc::ListeningService> service;
        try {
            // Checked anew in each round, because the path can change during the pause.
            if (!linkSocketPathIsOurs(ipc::serviceLocation(name, settings.environment).socketPath))
                co_return LinkClaimOutcome{};
            service = ipc::startListeningService(name, settings.environment, ipc::ServiceStart::foreground);
        } catch (const std::system_error&) {
            // No runtime directory, an unsafe one, or sockets refused: alone.
            co_return LinkClaimOutcome{};
        }
        if (service) co_return LinkClaimOutcome{Role::first, std::move(service)};
        // False also while the holder has yet to bind or has just died; the next round then tries
        // to take the claim again.
        if (co_await forwardLinkInstanceRequest(settings, request)) co_return LinkClaimOutcome{Role::forwarded, {}};
        if (settings.clock.now() >= giveUp) co_return LinkClaimOutcome{Role::unanswered, {}};
        co_await settings.clock.sleep(linkClaimRetryPause);
    }
}

}  // namespace

LinkInstanceHandoff LinkInstanceHandoff::claim(const std::vector<std::string>& arguments,
                                               const LinkInstanceSettings& settings) {
    // Returns before any lock or socket is touched, so a preview neither becomes the first
    // instance nor disturbs it.
    if (selectsPreviewModel(arguments)) return LinkInstanceHandoff(Role::standalone, nullptr);
    const LinkInstanceRequest request = linkInstanceRequestOf(arguments);
    boost::asio::io_context loop;
    std::optional<LinkClaimOutcome> outcome;
    std::exception_ptr failure;
    // Capturing locals by reference works because loop.run() below keeps this frame alive until
    // the handler has run.
    asio::co_spawn(loop, claimLinkInstance(settings, request), [&](std::exception_ptr error, LinkClaimOutcome result) {
        failure = error;
        outcome = std::move(result);
    });
    loop.run();
    // Must come before outcome is read: after an exception it holds only a default result, which
    // would pass for standalone.
    if (failure) std::rethrow_exception(failure);
    if (outcome->role != Role::first) return LinkInstanceHandoff(outcome->role, nullptr);
    // The listener takes over the instance lock with the service, so the claim lasts as long as
    // the hand-off. It serves on the settings' socket executor, not on the loop that ends here.
    return LinkInstanceHandoff(Role::first,
                               std::make_unique<LinkInstanceListener>(std::move(*outcome->service), settings));
}

void LinkInstanceHandoff::deliverTo(runtime::asio::any_io_executor executor, LinkInstanceInbox::Delivery deliver) {
    if (listener_) listener_->deliverTo(std::move(executor), std::move(deliver));
}

std::filesystem::path LinkInstanceHandoff::socketPath() const {
    return listener_ ? listener_->socketPath() : std::filesystem::path();
}

}  // namespace vantely
