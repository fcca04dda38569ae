#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VantelyAccessClient/Transport/AccessDiagnosticEvent.hpp"
#include "VantelyClient/RemoteConnectionSetupDiagnostic.hpp"

// The viewer's set-up record and the access client's diagnostic event convert
// into each other by case name, while neither module includes the other: this
// is the one place that sees both lists.

namespace vantely {
namespace {

template <NamedEnum E>
std::vector<std::string> sharedDiagnosticCaseNames() {
    std::vector<std::string> names;
    for (auto name : enumCaseNames(E{})) names.emplace_back(name);
    return names;
}

struct SharedDiagnosticNamesRow {
    const char* enumeration;
    std::vector<std::string> setupDiagnostic;
    std::vector<std::string> accessEvent;
};

TEST(SetupDiagnosticSharedNames, MatchTheAccessEventsCaseForCase) {
    using Setup = RemoteConnectionSetupDiagnostic;
    using Access = AccessDiagnosticEvent;
    const SharedDiagnosticNamesRow rows[] = {
        {"Outcome", sharedDiagnosticCaseNames<Setup::Outcome>(), sharedDiagnosticCaseNames<Access::Outcome>()},
        {"Failure", sharedDiagnosticCaseNames<Setup::Failure>(), sharedDiagnosticCaseNames<Access::Failure>()},
        {"SystemDomain", sharedDiagnosticCaseNames<Setup::SystemDomain>(),
         sharedDiagnosticCaseNames<Access::SystemDomain>()},
    };
    for (const auto& row : rows) EXPECT_EQ(row.setupDiagnostic, row.accessEvent) << row.enumeration;
}

}  // namespace
}  // namespace vantely
