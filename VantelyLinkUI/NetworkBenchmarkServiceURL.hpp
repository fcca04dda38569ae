#pragma once

#include "Platform/Core/URL.hpp"

namespace vantely {

/// The service the benchmark's host and client always use: https on the
/// configured service host. A test's whole-URL override deliberately does
/// not reach the benchmark, whose links other machines must be able to redeem.
URL networkBenchmarkServiceURL();

}  // namespace vantely
