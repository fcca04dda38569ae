#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <exception>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "Platform/Core/Enumeration.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginIntent.hpp"
#include "VantelyAccessClient/Gateway/WorkerIntentError.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginIntentFileStore.hpp"
#include "tests/Platform/Files/FileTesting.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {

/// An intent as the tests compare it: "v1 r2 enabled", "v1 r0 disabled".
inline std::string describeIntent(const AfterLoginIntent& intent) {
    return "v" + std::to_string(intent.version) + " r" + std::to_string(intent.revision) +
           (intent.enabled ? " enabled" : " disabled");
}

/// What an operation of the store gave: the intent it returned, or the case
/// of the WorkerIntentFailure it threw.
inline std::string outcomeOf(const std::function<AfterLoginIntent()>& operation) {
    try {
        return describeIntent(operation());
    } catch (const WorkerIntentFailure& failure) {
        return std::string(caseName(failure.code()));
    } catch (const std::exception& error) {
        return std::string("unexpected: ") + error.what();
    }
}

/// A document's text as the store writes it.
inline std::string intentDocument(std::uint64_t revision, bool enabled) {
    return R"({"enabled":)" + std::string(enabled ? "true" : "false") + R"(,"revision":)" + std::to_string(revision) +
           R"(,"version":1})";
}

/// The names of temporary intent files in `folder`.
inline std::set<std::string> temporaryIntentFiles(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& name : namesIn(folder))
        if (name.starts_with(".intent-v1.json.") && name.ends_with(".tmp")) names.insert(name);
    return names;
}

/// A table row's name as a test name: its letters and digits.
inline std::string caseTestName(const std::string& name) {
    std::string testName;
    for (char ch : name)
        if (std::isalnum(static_cast<unsigned char>(ch))) testName += ch;
    return testName;
}

/// A scratch folder whose "AfterLogin" the store under test keeps its files in.
class AfterLoginFolder : public ::testing::Test {
protected:
    std::filesystem::path folder() const { return std::filesystem::path(scratch.path()) / "AfterLogin"; }
    AfterLoginIntentFileStore store() const { return AfterLoginIntentFileStore::inFolder(folder()); }
    std::filesystem::path document() const { return folder() / "intent-v1.json"; }
    std::string documentText() const { return scratch.read("AfterLogin/intent-v1.json"); }

    TemporaryDirectory scratch;
};

}  // namespace vantely::testing
