#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The next step the interface offers for this Mac's setup; no step is an
/// empty std::optional<LinkPrimaryAction>. The order is part of the
/// contract: the pairing sheet hands on only `approve` through `retryEnable`.
///  - addDevice: open the pairing sheet, preparing what is missing first;
///  - retrySetup: prepare this Mac again after a failed preparation;
///  - approve: show the login items, where the user approves the worker;
///  - openSharingSettings: open the Sharing settings to switch the server on;
///  - retryNativeCheck: check the Screen Sharing server again;
///  - enable, resume, retryEnable: switch persistent access on, with its
///    missing prerequisites first;
///  - pause: switch persistent access off.
VANTELY_ENUM(LinkPrimaryAction, addDevice, retrySetup, approve, openSharingSettings, retryNativeCheck, enable, resume,
             retryEnable, pause)

}  // namespace vantely
