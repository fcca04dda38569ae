#pragma once

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "VantelyLinkPlatform/NativeSharing/ScreenSharingConsent.hpp"

namespace vantely {

/// The window application's answer to a guest of the Screen Sharing server:
/// a dialog on the main thread asking the local user to allow or deny the
/// guest. The request's deadline, or the withdrawal of the question (the
/// asking task cancelled), answers Deny and closes the dialog. Any thread
/// may ask; the application installs it with `ScreenSharingConsent::install`
/// for as long as it runs.
runtime::asio::awaitable<bool> askLinkConsent(ConsentRequest request, runtime::Clock clock);

/// The dialog's object name, for those who look for it.
inline constexpr const char* linkConsentPromptName = "consentPrompt";

}  // namespace vantely
