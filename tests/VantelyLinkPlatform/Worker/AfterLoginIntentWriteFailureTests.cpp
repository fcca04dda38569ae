// A write whose system calls fail at one step: before the new document has its
// name the old one stays and the write is `unavailable`; once it has its name
// every reader sees it, so the write returns it and only logs a failed sync
// of the folder. No step leaves a temporary file.

#include <cerrno>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Files/AtomicFileWrite.hpp"
#include "Platform/Log/SystemLog.hpp"
#include "tests/VantelyLinkPlatform/Worker/AfterLoginIntentTesting.hpp"

namespace vantely::testing {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void failInjectedCall() { throw std::system_error(EIO, std::generic_category(), "injected"); }

/// Every error line logged while it lives.
class LoggedErrors {
public:
    LoggedErrors()
        : sink_([this](const logging::LogLine& line) {
              if (line.level != logging::LogLevel::error) return;
              std::lock_guard lock(mutex_);
              lines_.push_back(line.subsystem + " " + line.category + ": " + line.message);
          }) {}
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    logging::ScopedLogSink sink_;
};

struct FailingStepCase {
    const char* name;
    /// Makes one step of the live calls fail.
    std::function<void(AfterLoginIntentFileCalls&)> fail;
    std::string written;
    std::string readAfter;
    std::vector<std::string> logged;
    /// What the next write, with the live calls, gives.
    std::string nextWritten;
};

const FailingStepCase failingStepCases[] = {
    {"a step before the rename",
     [](AfterLoginIntentFileCalls& calls) {
         calls.replace = [](int, const std::string&, ByteView, mode_t) { failInjectedCall(); };
     },
     "unavailable",
     "v1 r1 enabled",
     {},
     "v1 r2 enabled"},
    {"folder sync after the rename",
     [](AfterLoginIntentFileCalls& calls) {
         calls.replace = [](int folder, const std::string& name, ByteView data, mode_t mode) {
             files::replaceFile(folder, name, data, mode);
             throw files::FolderSyncFailure(EIO, std::generic_category(), "injected");
         };
     },
     "v1 r2 disabled",
     "v1 r2 disabled",
     {"app.vantely.link worker: intent.folderSync.failed errno=5"},
     "v1 r3 enabled"},
};

class AfterLoginIntentFailingStep : public AfterLoginFolder, public ::testing::WithParamInterface<FailingStepCase> {};

TEST_P(AfterLoginIntentFailingStep, KeepsTheOldDocumentUntilTheRenameAndNoTemporaryFile) {
    const auto& c = GetParam();
    ASSERT_EQ(outcomeOf([&] { return store().setEnabled(true); }), "v1 r1 enabled");
    auto calls = AfterLoginIntentFileCalls::live();
    c.fail(calls);
    const auto failing = AfterLoginIntentFileStore::inFolder(folder(), calls);

    const LoggedErrors logged;
    EXPECT_EQ(outcomeOf([&] { return failing.setEnabled(false); }), c.written);
    EXPECT_EQ(outcomeOf([&] { return store().load(); }), c.readAfter);
    EXPECT_EQ(logged.lines(), c.logged);
    EXPECT_EQ(namesIn(folder()), (std::set<std::string>{"intent-v1.json", "intent.lock"}));
    EXPECT_EQ(outcomeOf([&] { return store().setEnabled(true); }), c.nextWritten);
}

INSTANTIATE_TEST_SUITE_P(AfterLoginIntentFiles, AfterLoginIntentFailingStep, ::testing::ValuesIn(failingStepCases),
                         [](const auto& info) { return caseTestName(info.param.name); });

}  // namespace
}  // namespace vantely::testing
