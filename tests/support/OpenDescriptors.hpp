#pragma once

#include <cstddef>
#include <filesystem>
#include <iterator>

namespace vantely::testing {

/// How many file descriptors this process has open: a test that counts them
/// before and after shows that nothing it started left a socket behind.
inline std::size_t openDescriptorCount() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator()));
}

}  // namespace vantely::testing
