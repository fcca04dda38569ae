#pragma once

// Captures what reaches the process-wide recorder's sink, and leaves the
// recorder as a fresh process has it (history off, no sink) afterwards.

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"

namespace vantely::testing {

class RecordedEvents {
public:
    RecordedEvents() {
        // The recorder calls a copy of the sink outside its lock, so a task
        // still finishing may call it after this is gone: it keeps the record.
        AccessDiagnostics::installSink([recorded = recorded_](const AccessDiagnosticEvent& event) {
            std::lock_guard lock(recorded->mutex);
            recorded->events.push_back(event);
        });
    }
    ~RecordedEvents() {
        AccessDiagnostics::installSink(nullptr);
        AccessDiagnostics::setEnabled(false);
    }
    RecordedEvents(const RecordedEvents&) = delete;
    RecordedEvents& operator=(const RecordedEvents&) = delete;

    std::vector<AccessDiagnosticEvent> events() const {
        std::lock_guard lock(recorded_->mutex);
        return recorded_->events;
    }
    /// "stage/outcome" of each event, for a failed expectation to show what came.
    std::string summary() const {
        std::ostringstream out;
        for (const auto& event : events()) out << event.stage << '/' << event.outcome << ' ';
        return out.str();
    }

private:
    struct Record {
        std::mutex mutex;
        std::vector<AccessDiagnosticEvent> events;
    };
    std::shared_ptr<Record> recorded_ = std::make_shared<Record>();
};

}  // namespace vantely::testing
