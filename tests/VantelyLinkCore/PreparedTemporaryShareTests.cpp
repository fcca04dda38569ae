/*
 * Checks that a prepared share prints as a fixed redacted text, both when streamed directly and
 * when GoogleTest prints it in a failure message. Both tests use one share whose URL holds
 * recognisable words to search for.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "VantelyLinkCore/PreparedTemporaryShare.hpp"
#include "tests/VantelyLinkCore/LinkValueSamples.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;

constexpr const char* preparedShareRedaction = "PreparedTemporaryShare(<redacted>)";

PreparedTemporaryShare preparedSecretShare() {
    auto url = URL::parse("https://link.example/share/abcdef#Zsecret-payload-Q");
    return PreparedTemporaryShare(testing::linkSampleID(5), *url, 600s, LinkRoute::direct);
}

void expectPreparedShareRedacted(const std::string& text) {
    EXPECT_NE(text.find(preparedShareRedaction), std::string::npos) << text;
    // Each part occurs in the URL of preparedSecretShare. The slash in "share/" matters: the
    // failure message also names the argument, share, which must not count as a leak.
    for (const char* part : {"secret", "link.example", "share/", "https", "abcdef"})
        EXPECT_EQ(text.find(part), std::string::npos) << part;
}

TEST(PreparedTemporaryShareTest, PrintsOnlyItsRedactedName) {
    const auto share = preparedSecretShare();
    std::ostringstream streamed;
    streamed << share;
    EXPECT_EQ(streamed.str(), preparedShareRedaction);
    EXPECT_EQ(::testing::PrintToString(share), preparedShareRedaction);
}

TEST(PreparedTemporaryShareTest, AFailingAssertionShowsNoPartOfTheURL) {
    const auto share = preparedSecretShare();
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        // The predicate refuses every share, which makes GoogleTest print its argument. The block
        // around it ends the interception before the checks below, whose own failures must reach
        // the real report.
        EXPECT_PRED1([](const PreparedTemporaryShare&) { return false; }, share);
    }
    ASSERT_EQ(failures.size(), 1);
    expectPreparedShareRedacted(failures.GetTestPartResult(0).message());
}

}  // namespace
}  // namespace vantely
