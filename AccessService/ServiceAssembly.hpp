#pragma once

#include "AccessService/Server/ServiceOptions.hpp"
#include "AccessService/Server/ServiceRoutes.hpp"

// Every route the service answers, each handler built with what it needs
// from the options (lifetimes, the state file) on the given executor.

namespace vantely::service {

ServiceRoutes assembleServiceRoutes(const ServiceOptions& options, asio::any_io_executor executor);

}  // namespace vantely::service
