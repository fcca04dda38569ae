#pragma once

// Captures what reaches the process-wide recorder's sink, and leaves the
// recorder as a fresh process has it (history off, no sink) afterwards.

#include <mutex>
#include <vector>

#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"

namespace vantely::testing {

class RecordedEvents {
public:
    RecordedEvents() {
        AccessDiagnostics::installSink([this](const AccessDiagnosticEvent& event) {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        });
    }
    ~RecordedEvents() {
        AccessDiagnostics::installSink(nullptr);
        AccessDiagnostics::setEnabled(false);
    }
    RecordedEvents(const RecordedEvents&) = delete;
    RecordedEvents& operator=(const RecordedEvents&) = delete;

    std::vector<AccessDiagnosticEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<AccessDiagnosticEvent> events_;
};

}  // namespace vantely::testing
