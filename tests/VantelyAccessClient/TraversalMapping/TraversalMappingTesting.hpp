#pragma once

// What the traversal mapping service's tests share: a scratch data folder
// and the service's operations as coroutines that hold what they use.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "Platform/Files/UserDirectories.hpp"
#include "VantelyAccessClient/TraversalMapping/TraversalMappingService.hpp"

namespace vantely::testing {

/// A private folder standing for the user's home and data folders, removed at the end.
class ScratchDataFolder {
public:
    ScratchDataFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "traversal-mapping-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch folder");
        root_ = pattern;
    }
    ~ScratchDataFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ScratchDataFolder(const ScratchDataFolder&) = delete;
    ScratchDataFolder& operator=(const ScratchDataFolder&) = delete;

    files::UserEnvironment environment() const {
        return files::UserEnvironment{.home = root_.string(), .dataHome = (root_ / "data").string()};
    }

private:
    std::filesystem::path root_;
};

inline runtime::asio::awaitable<std::shared_ptr<TraversalMappingLease>> openTraversalLease(
    std::shared_ptr<TraversalMappingService> service, std::uint16_t port, TransportProtocol transport) {
    auto opening = service->open(port, transport);
    co_return co_await std::move(opening);
}

inline runtime::asio::awaitable<std::optional<TraversalMappingUpdate>> nextTraversalUpdate(
    std::shared_ptr<TraversalMappingLease> lease) {
    auto reading = lease->updates.next();
    co_return co_await std::move(reading);
}

}  // namespace vantely::testing
