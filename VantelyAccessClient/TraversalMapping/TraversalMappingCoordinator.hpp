#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Files/UserDirectories.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "PortMappingEngine/MappingConfiguration.hpp"
#include "PortMappingEngine/MappingCoordinator.hpp"

namespace vantely {

/// The tuning of the traversal mappings' coordinator: 600-s lifetimes,
/// reconciling every 60 s, retrying after 5 s and doubling up to 60 s.
extern const MappingConfiguration traversalMappingConfiguration;

/// The coordinator of a process's traversal mappings over the journal its
/// identifier and arguments place (TraversalMappingJournalPlace), made with
/// its folders. Throws JournalFailure: writeFailed when the folder cannot be
/// found, made or claimed; the store's and the journal's failures unchanged
/// (`locked` while another process holds that journal).
runtime::asio::awaitable<std::shared_ptr<MappingCoordinator>> makeTraversalMappingCoordinator(
    files::UserEnvironment userEnvironment, std::string identifier, std::vector<std::string> arguments,
    MappingCoordinator::Environment environment);

}  // namespace vantely
