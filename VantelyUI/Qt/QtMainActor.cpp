#include "VantelyUI/Qt/QtMainActor.hpp"

#include <boost/asio/any_io_executor.hpp>

namespace vantely {

static_assert(boost::asio::execution::is_executor_v<QtMainActor>);

runtime::MainActor::Installation QtMainActor::install() {
    return runtime::MainActor::install(boost::asio::any_io_executor(QtMainActor()));
}

boost::asio::execution_context& QtMainActor::query(boost::asio::execution::context_t) const noexcept {
    // Never destroyed: strands and timers made over this executor may be
    // released by background threads until the process ends.
    static auto& context = *new boost::asio::execution_context;
    return context;
}

}  // namespace vantely
