/*
 * Taps the export action with prepared panel answers and compares the request, the file on disk
 * and the resulting flags. The fixture gives each test a temporary folder for both the journal's
 * logs and the chosen archives. Answers are queued on the bench's desktop before the tap; the test
 * for a second tap swaps in a panel that stays open until the test answers it. The preview test
 * stands outside the fixture, with no folder or journal of its own.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Runtime/Completion.hpp"
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticsJournal.hpp"
#include "tests/VantelyLinkUI/LinkApplicationModelTesting.hpp"

// The diagnostics export of the application model: the save panel it asks,
// the archive the journal writes where the user chose, and the three flags
// that tell the settings what happened.

namespace vantely {
namespace {

namespace asio = runtime::asio;
using testing::eventually;
namespace fs = std::filesystem;

class LinkApplicationExport : public ::testing::Test {
protected:
    void SetUp() override {
        // The random part keeps tests that run at the same time out of each other's folders.
        folder = fs::temp_directory_path() / ("link-application-export-" + UUID::random().lowercaseText());
        fs::create_directories(folder);
        auto services = bench.services(DevicePairingModel::previewWithGroup());
        // The logs get their own subfolder, apart from the archives that tests save directly in
        // `folder`.
        services.diagnostics = LinkDiagnosticsJournal::create(LinkDiagnosticsJournal::Role::app, folder / "logs");
        model = bench.make(std::move(services));
    }
    void TearDown() override {
        // The model is released before its folder is deleted, because it was given a journal that
        // writes there.
        model.reset();
        fs::remove_all(folder);
    }

    /// Taps the export button; the panel answers `answer` (none: cancelled).
    void exportTo(std::optional<fs::path> answer) {
        // Queued before the tap, since the panel is answered while the action runs.
        bench.desktop.saveAnswers.push_back(std::move(answer));
        bench.play([&]() -> asio::awaitable<void> { co_await model->exportDiagnosticsButtonTapped(); });
    }

    // Bundles the three flags so that a test compares them in one step; they read as exporting,
    // exported, failed.
    struct Flags {
        bool exporting, exported, failed;
        friend bool operator==(const Flags&, const Flags&) = default;
    };
    Flags flags() const {
        return {model->isExportingDiagnostics(), model->diagnosticsExported(), model->diagnosticsExportFailed()};
    }

    testing::LinkApplicationBench bench;
    fs::path folder;
    std::shared_ptr<LinkApplicationModel> model;
};

TEST_F(LinkApplicationExport, TheArchiveIsWrittenWhereTheUserChose) {
    const auto archive = folder / "chosen.zip";
    exportTo(archive);
    ASSERT_EQ(bench.desktop.saveRequests.size(), 1u);
    EXPECT_EQ(bench.desktop.saveRequests[0].kind, SaveFileKind::zipArchive);
    EXPECT_EQ(bench.desktop.saveRequests[0].proposedName, "Vantely-Link-Diagnostics.zip");
    EXPECT_EQ(flags(), (Flags{false, true, false}));
    ASSERT_TRUE(fs::is_regular_file(archive));
    // `unzip -l` reads the archive's directory and exits with 0 only when it can, so this checks
    // the format as well as the file's presence. It needs `unzip` on the machine.
    const auto listing = "unzip -l " + archive.string() + " >/dev/null";
    EXPECT_EQ(std::system(listing.c_str()), 0) << "not a zip archive";
}

// Follows the flags over five taps: a success sets exported, a cancel keeps it, a failure swaps it
// for failed, a cancel keeps that, and a new success swaps back. Exported and failed are not set
// together at any of these points.
TEST_F(LinkApplicationExport, ACancelledPanelKeepsTheLastOutcomeAndAFailureReplacesIt) {
    exportTo(folder / "first.zip");
    exportTo(std::nullopt);
    EXPECT_EQ(flags(), (Flags{false, true, false})) << "cancelling keeps the success on display";

    // The parent folder does not exist, so the archive cannot be written there.
    exportTo(folder / "no such folder" / "second.zip");
    EXPECT_EQ(flags(), (Flags{false, false, true}));
    exportTo(std::nullopt);
    EXPECT_EQ(flags(), (Flags{false, false, true}));

    exportTo(folder / "third.zip");
    EXPECT_EQ(flags(), (Flags{false, true, false}));
}

TEST_F(LinkApplicationExport, ASecondTapWhileThePanelIsOpenIsIgnored) {
    const runtime::Completion<std::optional<fs::path>> panelAnswer;
    int panels = 0;
    auto platform = bench.desktop.platform(bench.clock.clock());
    // Counts how often a panel opens, then waits on the shared completion, which keeps the first
    // export suspended for as long as the test wants.
    platform.chooseSaveLocation = [panelAnswer, &panels](SavePanelRequest) -> asio::awaitable<std::optional<fs::path>> {
        ++panels;
        co_return co_await panelAnswer.wait();
    };
    auto services = bench.services(DevicePairingModel::previewWithGroup());
    services.diagnostics = LinkDiagnosticsJournal::create(LinkDiagnosticsJournal::Role::app, folder / "gated");
    // Built directly, not through `bench.make`, so that it gets the platform with the replaced
    // panel.
    auto gated = LinkApplicationModel::make(std::move(services), platform, bench.clock.clock());

    auto first = runtime::spawn(bench.executor(), gated->exportDiagnosticsButtonTapped());
    bench.settle();
    ASSERT_TRUE(gated->isExportingDiagnostics());
    // This tap must return by itself while the first still waits; the count of 1 shows that it
    // opened no second panel.
    bench.play([&]() -> asio::awaitable<void> { co_await gated->exportDiagnosticsButtonTapped(); });
    EXPECT_EQ(panels, 1);

    panelAnswer.resume(folder / "gated.zip");
    // Settles the loop again on each try until the first export ends, as one pass may not be
    // enough for the archive to be written.
    EXPECT_TRUE(eventually([&] {
        bench.settle();
        return first.isFinished();
    }));
    EXPECT_TRUE(gated->diagnosticsExported());
    EXPECT_FALSE(gated->isExportingDiagnostics());
}

TEST(LinkApplicationExportPreview, APreviewOpensNoPanel) {
    testing::LinkApplicationBench bench;
    auto model = bench.makePreview(SetupPreview::ready);
    bench.play([&]() -> asio::awaitable<void> { co_await model->exportDiagnosticsButtonTapped(); });
    EXPECT_TRUE(bench.desktop.saveRequests.empty());
    EXPECT_FALSE(model->isExportingDiagnostics());
}

}  // namespace
}  // namespace vantely
