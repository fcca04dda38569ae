#pragma once

// What a benchmark's end costs the machine beside how fast it goes: the CPU
// time this process has spent, user and system, every thread of it.

#include <sys/resource.h>

namespace vantely::bench {

inline double processCPUSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// CPU seconds for each GiB of a transfer of `bytes`.
inline double cpuSecondsPerGiB(double cpuSeconds, double bytes) { return cpuSeconds / (bytes / double(1u << 30)); }

}  // namespace vantely::bench
