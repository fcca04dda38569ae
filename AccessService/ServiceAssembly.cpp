#include "AccessService/ServiceAssembly.hpp"

namespace vantely::service {

ServiceRoutes assembleServiceRoutes(const ServiceOptions&, asio::any_io_executor) { return {}; }

}  // namespace vantely::service
