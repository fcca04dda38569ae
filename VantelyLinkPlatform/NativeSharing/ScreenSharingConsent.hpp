#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"

// How this process lets the local user consent to a guest of the Screen
// Sharing server: a prompt the process installs (the window application's
// Allow/Deny dialog) and the VNC password file the consent front uses to
// reach a server that asks for one. A process without a prompt (the worker,
// the command line) refuses every consent request at once.

namespace vantely {

/// One question to the local user.
struct ConsentRequest {
    /// The answer is no use after this instant (continuous clock).
    runtime::ContinuousInstant deadline;
};

struct ScreenSharingConsentSettings {
    /// Asks the local user; true to let the guest in. Cancelling the asking
    /// task withdraws the question. Empty: no prompt, every request refused.
    std::function<runtime::asio::awaitable<bool>(ConsentRequest)> prompt;
    /// The VNC password file of the user's server.
    std::string passwordFile = defaultPasswordFile();

    /// $HOME/.vnc/passwd, the file Debian's VNC password tools write;
    /// empty when HOME is unset.
    static std::string defaultPasswordFile();
};

class ScreenSharingConsent {
public:
    /// Keeps its settings installed until it goes; then the previous ones
    /// come back. Move-only.
    class Installation {
    public:
        Installation(Installation&& other) noexcept;
        Installation& operator=(Installation&&) = delete;
        Installation(const Installation&) = delete;
        ~Installation();

    private:
        friend class ScreenSharingConsent;
        explicit Installation(std::uint64_t generation) : generation_(generation) {}
        std::uint64_t generation_ = 0;
    };

    /// Installs `settings` for the whole process, replacing any before.
    [[nodiscard]] static Installation install(ScreenSharingConsentSettings settings);
    /// The settings in force: the latest installed, or no prompt with the
    /// default password file. Any thread.
    static ScreenSharingConsentSettings installed();
};

}  // namespace vantely
