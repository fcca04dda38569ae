#pragma once

#include <malloc.h>

#include <cstdint>
#include <map>
#include <string>

namespace vantely::bench {

/// The "--name value" pairs after a benchmark tool's mode argument.
inline std::map<std::string, std::string> options(int argc, char** argv) {
    std::map<std::string, std::string> values;
    for (int index = 2; index + 1 < argc; index += 2) values[argv[index]] = argv[index + 1];
    return values;
}

/// The "--bytes" option of `values`, `fallback` without one.
inline std::uint64_t byteCount(const std::map<std::string, std::string>& values,
                               std::uint64_t fallback = std::uint64_t(256) << 20) {
    auto found = values.find("--bytes");
    return found == values.end() ? fallback : std::stoull(found->second);
}

/// Keeps freed memory in the process: the streams move 64 KiB buffers
/// between threads, and glibc would otherwise hand their pages back to the
/// kernel on every free and fault them in again.
inline void keepFreedBuffers() {
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace vantely::bench
