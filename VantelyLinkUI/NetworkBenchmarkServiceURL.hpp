#pragma once

#include "Platform/Core/URL.hpp"

namespace vantely {

/// The service the benchmark's host and client always use: the built-in
/// HTTPS base URL. The environment's service override deliberately does not
/// reach the benchmark, whose links other machines must be able to redeem.
URL networkBenchmarkServiceURL();

}  // namespace vantely
