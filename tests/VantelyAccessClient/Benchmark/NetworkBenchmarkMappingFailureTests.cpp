#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>
#include <cerrno>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "PortMappingEngine/JournalError.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkMappingFailure.hpp"

namespace vantely {
namespace {

std::exception_ptr journalFailureOf(JournalError error) { return std::make_exception_ptr(JournalFailure(error)); }

TEST(NetworkBenchmarkMappingFailure, TellsWhyOpeningTheMappingFailed) {
    struct Case {
        const char* label;
        std::exception_ptr error;
        const char* json;
    };
    const Case cases[] = {
        {"cancellation", std::make_exception_ptr(runtime::TaskCancelled()),
         R"({"failure":"cancelled","state":"failed"})"},
        {"journal locked", journalFailureOf(JournalError::locked()), R"({"failure":"journalBusy","state":"failed"})"},
        {"journal corrupt", journalFailureOf(JournalError::corrupt("duplicate operations")),
         R"({"failure":"journalCorrupt","state":"failed"})"},
        {"journal of another version", journalFailureOf(JournalError::unsupportedVersion(2)),
         R"({"failure":"journalCorrupt","state":"failed"})"},
        {"journal write failed", journalFailureOf(JournalError::writeFailed("rename")),
         R"({"failure":"journalUnavailable","state":"failed"})"},
        {"journal unreadable", journalFailureOf(JournalError::unreadable("EACCES")),
         R"({"failure":"journalUnavailable","state":"failed"})"},
        {"network error",
         std::make_exception_ptr(boost::system::system_error(ECONNREFUSED, boost::system::system_category())),
         R"({"failure":"unavailable","state":"failed"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(coding::canonicalJSON(mappingDiagnostics(c.error)), c.json) << c.label;
}

TEST(NetworkBenchmarkMappingFailure, DecodesAKnownStateAloneAndRefusesAnUnknownOne) {
    EXPECT_EQ(
        coding::decode<NetworkBenchmarkMappingDiagnostics>(coding::JSON::parse(R"({"state":"opening"})")),
        (NetworkBenchmarkMappingDiagnostics{NetworkBenchmarkMappingDiagnostics::State::opening, std::nullopt,
                                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_THROW(coding::decode<NetworkBenchmarkMappingDiagnostics>(coding::JSON::parse(R"({"state":"leased"})")),
                 coding::DecodingError);
}

}  // namespace
}  // namespace vantely
