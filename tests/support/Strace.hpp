#pragma once

// Whether strace can run a test's program here: the crash tests kill a
// program at a chosen system call through its fault injection.

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/Subprocess.hpp"

namespace vantely::testing {

/// Why strace cannot run the tests here, or nothing when it can.
inline std::optional<std::string> straceUnavailable() {
    try {
        if (runProcess({"strace", "-f", "-qq", "-o", "/dev/null", "true"}).exitCode == 0) return std::nullopt;
        return "strace cannot trace here (ptrace is refused)";
    } catch (const std::runtime_error&) {
        return "strace is not installed";
    }
}

/// What runs a program under strace, tracing `syscalls` and injecting
/// `injection` into them: the program's command line follows.
inline std::vector<std::string> straceInjecting(const std::string& syscalls, const std::string& injection) {
    // The leak check at exit stops under a tracer; a killed run never reaches it anyway.
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {"strace", "-f", "-qq", "-o", "/dev/null",
            "-E", std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0",
            "-e", "trace=" + syscalls, "-e", "inject=" + injection};
}

}  // namespace vantely::testing
