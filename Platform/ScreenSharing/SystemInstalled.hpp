#pragma once

#include <string>

namespace vantely::screensharing {

/// Whether `path` is a program the system installed: an absolute path to a
/// regular file owned by root and writable by neither group nor others, in
/// directories that are, up to /, all owned by root and writable by neither
/// group nor others. A path that cannot be examined is not.
bool isSystemInstalled(const std::string& path);

}  // namespace vantely::screensharing
