#pragma once

#include "Platform/Runtime/VirtualClock.hpp"
#include "PortMappingNetwork/RouteSnapshotReader.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely::testing {

/// A route snapshot reader whose queries run on a loop made by the calling
/// thread, so in that thread's network namespace, and wait on the virtual clock.
struct RouteReading {
    runtime::testing::TestLoop loop;
    runtime::VirtualClock clock;
    RouteSnapshotReader reader{loop.executor(), clock.clock()};

    RouteSnapshot current() { return loop.run(reader.current()); }
};

}  // namespace vantely::testing
