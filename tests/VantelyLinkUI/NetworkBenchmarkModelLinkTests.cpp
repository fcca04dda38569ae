/*
 * Checks how the model takes in a benchmark link, either as text through load() or from the
 * pasteboard through pasteLink(), and when it lets go of it. The two ways differ on refusal:
 * load() drops the link it had and still raises the revision, while a refused paste leaves both as
 * they were. Tests look at hasLink, linkRevision and error, and start a run to show that nothing
 * happens without a link.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/VantelyLinkUI/NetworkBenchmarkModelTesting.hpp"

namespace vantely::testing {
namespace {

TEST(NetworkBenchmarkModelLinkTests, LoadingAValidLinkRaisesTheRevision) {
    NetworkBenchmarkModelBench bench;
    bench.loadLink();
    EXPECT_TRUE(bench.model->hasLink());
    EXPECT_EQ(bench.model->linkRevision(), 1);
    EXPECT_EQ(bench.model->error(), std::nullopt);
}

// A text that load() must refuse when the wall clock stands at `wallSeconds`.
struct NetworkBenchmarkLoadCase {
    const char* name;
    std::int64_t wallSeconds;
    std::string text;
    NetworkBenchmarkError error;
};

TEST(NetworkBenchmarkModelLinkTests, ARefusedLinkStillRaisesTheRevisionAndDropsTheLoadedOne) {
    // The link is made at the second where the bench's clock starts. The expired row moves the
    // clock to exactly expiresAt(), so a link is already refused in its expiry second, not one
    // second later.
    const BenchmarkHostSetUp setUp{1'800'000'000};
    const auto link = setUp.link({}).text();
    const NetworkBenchmarkLoadCase cases[] = {
        {"expired", setUp.expiresAt(), link, NetworkBenchmarkError::expired},
        {"other scheme", 1'800'000'000, "https://test/x#abc", NetworkBenchmarkError::invalidLink},
        {"not a URL", 1'800'000'000, "no link here", NetworkBenchmarkError::invalidLink},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        NetworkBenchmarkModelBench bench;
        bench.loadLink();
        bench.wallSeconds = test.wallSeconds;
        bench.model->load(test.text);
        // loadLink() took the revision from 0 to 1, and the refused load takes it to 2.
        EXPECT_EQ(bench.model->linkRevision(), 2);
        EXPECT_FALSE(bench.model->hasLink());
        EXPECT_EQ(bench.model->error(), test.error);
        // Without a link nothing runs.
        bench.model->startRun();
        EXPECT_FALSE(bench.model->isRunning());
        EXPECT_TRUE(bench.clients.empty());
    }
}

TEST(NetworkBenchmarkModelLinkTests, LoadingEndsARunFirst) {
    NetworkBenchmarkModelBench bench;
    bench.loadLink();
    bench.model->startRun(NetworkBenchmarkPath::relay);
    bench.drain();
    bench.test().stage("upload");
    bench.drain();
    EXPECT_EQ(bench.model->stage(), "upload");
    // No drain follows, so load() itself has to end the run, clear the stage and close the client
    // before it returns.
    bench.model->load(bench.setUp.link({}).text());
    EXPECT_FALSE(bench.model->isRunning());
    EXPECT_EQ(bench.model->stage(), "");
    EXPECT_EQ(bench.clients[0].client->closes, 1);
    EXPECT_TRUE(bench.model->hasLink());
}

TEST(NetworkBenchmarkModelLinkTests, APreviewLoadsNothing) {
    NetworkBenchmarkModelBench bench(true);
    bench.loadLink();
    EXPECT_FALSE(bench.model->hasLink());
    EXPECT_EQ(bench.model->linkRevision(), 0);
    // Even a valid link on the pasteboard is refused in a preview, and unlike the ignored load
    // this sets an error.
    bench.platform.pasteboard = bench.setUp.link({}).text();
    bench.model->pasteLink();
    EXPECT_EQ(bench.model->error(), NetworkBenchmarkError::invalidLink);
    EXPECT_EQ(bench.model->linkRevision(), 0);
}

TEST(NetworkBenchmarkModelLinkTests, APastedLinkIsTrimmedThenLoaded) {
    NetworkBenchmarkModelBench bench;
    // Line ends, tabs, a no-break space (U+00A0) and a line separator (U+2028) around it.
    bench.platform.pasteboard = " \t\r\n\u00a0" + bench.setUp.link({}).text() + "\u2028\r\n  ";
    // In UTF-8 the no-break space takes two bytes and the line separator three, so trimming ASCII
    // blanks byte by byte would leave them attached to the link.
    bench.model->pasteLink();
    EXPECT_TRUE(bench.model->hasLink());
    EXPECT_EQ(bench.model->linkRevision(), 1);
    EXPECT_EQ(bench.model->error(), std::nullopt);
}

// A pasteboard without text is nullopt, which is a different case from text made of blanks.
struct NetworkBenchmarkPasteCase {
    const char* name;
    std::optional<std::string> pasteboard;
};

TEST(NetworkBenchmarkModelLinkTests, AnUnusablePasteIsAnInvalidLinkAndKeepsTheLoadedOne) {
    const BenchmarkHostSetUp setUp{1'800'000'000};
    // The size limit counts the bytes before trimming: padded to 8193, the link is refused
    // although trimming would leave it valid. In the last row the space sits inside the text,
    // where trimming cannot remove it.
    const auto link = setUp.link({}).text();
    // Padded with trailing spaces, so that only its length refuses it.
    const NetworkBenchmarkPasteCase cases[] = {
        {"no text", std::nullopt},
        {"8193 bytes", link + std::string(8193 - link.size(), ' ')},
        {"no URL", std::string("   \n")},
        {"a URL's fragment with a space", link + " x"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        NetworkBenchmarkModelBench bench;
        bench.loadLink();
        bench.platform.pasteboard = test.pasteboard;
        bench.model->pasteLink();
        EXPECT_EQ(bench.model->error(), NetworkBenchmarkError::invalidLink);
        EXPECT_TRUE(bench.model->hasLink());
        EXPECT_EQ(bench.model->linkRevision(), 1);
    }
}

TEST(NetworkBenchmarkModelLinkTests, A8192BytePasteIsRead) {
    NetworkBenchmarkModelBench bench;
    const auto link = bench.setUp.link({}).text();
    // The largest size accepted, one byte below the refused case; the padding is trimmed away and
    // the link is read.
    bench.platform.pasteboard = link + std::string(8192 - link.size(), '\n');
    bench.model->pasteLink();
    EXPECT_TRUE(bench.model->hasLink());
}

TEST(NetworkBenchmarkModelLinkTests, ShutdownForgetsTheLink) {
    NetworkBenchmarkModelBench bench;
    bench.loadLink();
    bench.model->shutdown();
    EXPECT_FALSE(bench.model->hasLink());
    bench.model->startRun();
    EXPECT_TRUE(bench.clients.empty());
}

}  // namespace
}  // namespace vantely::testing
