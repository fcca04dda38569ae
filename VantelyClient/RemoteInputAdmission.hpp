#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// An input sink's verdict on one event.
///
/// accepted: taken. coalesced: merged into one not yet sent. backpressured:
/// the sink cannot take more now (among others, 16 keys already held).
/// notReady: the session cannot take input yet. notFocused: the viewer lacks
/// input focus. closed: the sink is closed. staleContext: the event's context
/// is not the current one. invalidPosition: outside what the display accepts.
/// invalidScroll: scroll values not acceptable. unsupportedScroll: that kind
/// of scrolling is not supported. unsupportedKey: the key has no keysym, or
/// the physical key is not supported. invalidTransition: the event
/// contradicts what is held (pressing a held key, releasing or repeating one
/// that is not held, repeating one that cannot repeat).
VANTELY_ENUM(RemoteInputAdmission, accepted, coalesced, backpressured, notReady, notFocused, closed, staleContext,
             invalidPosition, invalidScroll, unsupportedScroll, unsupportedKey, invalidTransition)

}  // namespace vantely
