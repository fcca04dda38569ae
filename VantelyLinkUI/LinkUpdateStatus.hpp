#pragma once

#include <optional>
#include <string_view>

namespace vantely {

/// Where the application's updating stands, as its status line shows it.
enum class LinkUpdateStatus {
    /// No updater: no usable signing key, or it failed to start.
    unavailable,
    /// The updater runs; also after a found update or a check or download
    /// that ended without result.
    ready,
    checking,
    downloading,
    /// A downloaded update waits to be installed.
    waiting,
    installing,
    /// The last check found no update.
    upToDate,
    /// The last cycle ended with an error.
    failed,
};

/// The case's name.
std::string_view rawValue(LinkUpdateStatus status);
/// The case named `text`; nothing for any other text.
std::optional<LinkUpdateStatus> linkUpdateStatusNamed(std::string_view text);

}  // namespace vantely
