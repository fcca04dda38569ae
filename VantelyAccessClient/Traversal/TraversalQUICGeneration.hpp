#pragma once

#include <cstdint>
#include <memory>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Transport/TraversalLifetime.hpp"
#include "VantelyAccessClient/Traversal/TraversalQUIC.hpp"
#include "VantelyAccessClient/Traversal/TraversalQUICLink.hpp"

namespace vantely {

/// One attempt at a QUIC carrier: its QUIC end, the link between that end
/// and the session's packets, the lifetime that owns the attempt's tasks,
/// and the session's QUIC epoch for it. Closing the lifetime closes the QUIC
/// end and the link.
class TraversalQUICGeneration {
public:
    explicit TraversalQUICGeneration(std::uint64_t epoch,
                                     runtime::asio::any_io_executor executor = defaultExecutor());

    const std::uint64_t epoch;
    const std::shared_ptr<TraversalQUIC> quic;
    const std::shared_ptr<TraversalQUICLink> link;
    const std::shared_ptr<TraversalLifetime> lifetime;

private:
    static runtime::asio::any_io_executor defaultExecutor();
};

}  // namespace vantely
