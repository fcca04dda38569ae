#pragma once

// What the journal's tests share: one detail of each kind, a journal in a
// scratch folder whose writes the test awaits, the lines of a journal file
// and a capture of the system log.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Log/SystemLog.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticsJournal.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {

inline AccessDiagnosticEvent journalEvent(AccessDiagnosticEvent::Stage stage = AccessDiagnosticEvent::Stage::export_,
                                          std::optional<AccessDiagnosticEvent::Failure> failure = std::nullopt) {
    auto event = AccessDiagnosticEvent::make(
        UUID::random(), stage,
        failure ? AccessDiagnosticEvent::Outcome::failed : AccessDiagnosticEvent::Outcome::succeeded);
    event.failure = failure;
    return event;
}

inline AfterLoginWorkerSnapshot journalWorkerSnapshot() {
    return {AfterLoginWorkerSnapshot::Phase::available, true, 3, 1, std::nullopt, 42};
}

/// Consistent: two local connections of a running listener.
inline LinkConnectivitySnapshot journalNetworkSnapshot() {
    return {UUID::random(),
            7,
            true,
            LinkConnectivitySnapshot::Relay::standingBy,
            LinkConnectivitySnapshot::Mapping::installed,
            {LinkConnectivitySnapshot::Provider::upnp},
            1,
            false,
            2,
            0,
            0,
            0,
            false,
            0,
            0,
            0,
            12.5};
}

/// The lines of a file, line feeds dropped; a last line without one kept.
inline std::vector<std::string> journalLines(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::string journalFileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Every line the process logs while it lives.
class LogCapture {
public:
    LogCapture()
        : sink_([this](const logging::LogLine& line) {
              std::lock_guard lock(mutex_);
              lines_.push_back(line);
          }) {}
    std::vector<logging::LogLine> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> errors() const {
        std::vector<std::string> messages;
        for (const auto& line : lines())
            if (line.level == logging::LogLevel::error) messages.push_back(line.message);
        return messages;
    }

private:
    mutable std::mutex mutex_;
    std::vector<logging::LogLine> lines_;
    logging::ScopedLogSink sink_;
};

/// A scratch folder holding the journal folder "logs".
class JournalFolder : public ::testing::Test {
protected:
    std::filesystem::path logs() const { return std::filesystem::path(scratch_.path()) / "logs"; }
    /// The same folder as the journal opens it.
    files::PrivateDirectory logsFolder() const { return {scratch_.path(), "logs"}; }

    std::shared_ptr<LinkDiagnosticsJournal> journal(
        LinkDiagnosticsJournal::Role role = LinkDiagnosticsJournal::Role::app,
        LinkDiagnosticsJournal::Limits limits = {}) {
        return LinkDiagnosticsJournal::create(role, logs(), limits);
    }

    static void flush(LinkDiagnosticsJournal& journal) { awaitOn(traversalExecutor(), journal.flush()); }

    LogCapture log;

private:
    TemporaryDirectory scratch_;
};

}  // namespace vantely::testing
