#pragma once

#include "Platform/Runtime/Asio.hpp"

// The runtime's process-wide executors, for work whose owner supplies none
// (the traversal caches and sockets among others): shared pools, created on
// first use and kept for the rest of the process.

namespace vantely {

/// Short, non-blocking work: socket readers, cache refreshes, timeouts.
runtime::asio::any_io_executor traversalExecutor();

/// The QUIC engines of the traversal sessions' direct paths. Encrypting,
/// decrypting and the engine's bookkeeping are most of a bulk transfer's
/// work, so a thread of their own lets the traversal thread authenticate and
/// move the session's datagrams meanwhile.
runtime::asio::any_io_executor quicEngineExecutor();

/// The TLS records and sockets of the bulk carriers over TCP (a TLS
/// connection's own-thread protocol). Sealing and opening bulk data takes
/// long steps, so a thread of their own lets the traversal thread build and
/// authenticate the next packets meanwhile.
runtime::asio::any_io_executor secureTransportExecutor();

/// Work that blocks in the system (name resolution); kept apart so a slow
/// resolver never holds up socket readers.
runtime::asio::any_io_executor blockingWorkExecutor();

}  // namespace vantely
