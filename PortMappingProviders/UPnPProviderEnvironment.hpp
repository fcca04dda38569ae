#pragma once

#include <chrono>
#include <functional>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "PortMappingEngine/JournalDate.hpp"

// What the UPnP adapter and its held mappings reach outside themselves: the
// executor of their tasks, the continuous clock of every wait, and the wall
// clock that only journal dates and lease observations read.

namespace vantely {

struct UPnPProviderEnvironment {
    runtime::asio::any_io_executor executor;
    runtime::Clock clock;
    std::function<std::chrono::system_clock::time_point()> wallNow;

    JournalDate journalNow() const {
        return JournalDate::fromUnixSeconds(std::chrono::duration<double>(wallNow().time_since_epoch()).count());
    }
};

}  // namespace vantely
