/*
 * Checks what start() sets going in the application model and what shutdown() leaves behind. SetUp
 * builds the controller, catalog and journal that the model shares with the test, so a test can
 * change one of them and read the effect on the model. Nothing runs on the main loop until the
 * test polls it: bench.settle() runs what is ready, and bench.play() drives one coroutine to its
 * end. TearDown lets go of the model first, then empties the journal's queue before deleting its
 * folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <variant>
#include <memory>
#include <string>

#include "VantelyLinkPlatform/Connectivity/LinkConnectivityCatalog.hpp"
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticsJournal.hpp"
#include "tests/VantelyLinkUI/LinkApplicationModelTesting.hpp"

// Starting and shutting the application model down on a main loop the test
// runs, over a controller with a scripted identity, scripted readiness and
// worker, a connectivity catalog and a journal in a folder of the test's.

namespace vantely {
namespace {

namespace asio = runtime::asio;

class LinkApplicationLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("link-application-lifecycle-" + UUID::random().lowercaseText());
        std::filesystem::create_directories(folder);
        catalog = std::make_shared<LinkConnectivityCatalog>(bench.clock.clock());
        journal = LinkDiagnosticsJournal::create(LinkDiagnosticsJournal::Role::app, folder / "logs");
        auto services = bench.services(DevicePairingModel::previewWithGroup());
        // The bench leaves connectivity and diagnostics null, so they are filled in before
        // services is moved into the model.
        services.connectivity = catalog;
        services.diagnostics = journal;
        controller = services.controller;
        model = bench.make(std::move(services));
    }
    void TearDown() override {
        model.reset();
        // The journal writes on a queue of its own: the folder goes once it has written what it was given.
        bench.play([this]() -> asio::awaitable<void> { co_await journal->flush(); });
        std::filesystem::remove_all(folder);
    }

    /// Bytes the journal has on disk.
    std::uintmax_t journalBytes() const {
        std::uintmax_t total = 0;
        // The iterator would throw on a folder that does not exist, so no folder counts as 0
        // bytes.
        if (!std::filesystem::exists(folder / "logs")) return 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / "logs"))
            if (entry.is_regular_file()) total += entry.file_size();
        return total;
    }

    testing::LinkApplicationBench bench;
    std::filesystem::path folder;
    std::shared_ptr<LinkConnectivityCatalog> catalog;
    std::shared_ptr<LinkDiagnosticsJournal> journal;
    std::shared_ptr<LinkController> controller;
    std::shared_ptr<LinkApplicationModel> model;
};

TEST_F(LinkApplicationLifecycle, StartingTwiceKeepsOneTaskOfEachKind) {
    model->start();
    // The handles are taken before the loop first runs, so they belong to the first start() and
    // can be compared with what the model holds after the second.
    const auto connectivity = model->connectivityTask();
    const auto runtimeTask = model->runtimeTask();
    const auto snapshots = model->snapshotTask();
    const auto preparation = model->preparationTask();
    const auto polling = model->persistentAccess().pollingTask();
    bench.settle();
    model->start();
    bench.settle();

    // A second subscription to the controller would make this 2, and a second round of preparation
    // would raise the two counts below.
    bench.play([&]() -> asio::awaitable<void> { EXPECT_EQ(co_await controller->subscriberCount(), 1u); });
    EXPECT_EQ(bench.script->count("identity"), 1);
    EXPECT_EQ(bench.script->count("readiness"), 1);
    // The model's handles are the first ones: cancelling those cancels them.
    for (const auto& first : {connectivity, runtimeTask, snapshots, preparation, polling}) first.cancel();
    EXPECT_TRUE(model->connectivityTask().isCancelled());
    EXPECT_TRUE(model->runtimeTask().isCancelled());
    EXPECT_TRUE(model->snapshotTask().isCancelled());
    EXPECT_TRUE(model->preparationTask().isCancelled());
    EXPECT_TRUE(model->persistentAccess().pollingTask().isCancelled());
}

TEST_F(LinkApplicationLifecycle, StartPreparesTheMacThenChecksTheServer) {
    model->start();
    bench.settle();

    EXPECT_EQ(model->snapshot().identity, bench.script->identity);
    EXPECT_EQ(model->snapshot().nativeService, NativeScreenSharingStatus::listenerDetected);
    EXPECT_EQ(model->nativeReadiness(), bench.script->readiness);
    EXPECT_FALSE(model->isPreparingMac());
    EXPECT_FALSE(model->isCheckingNativeService());
    EXPECT_TRUE(model->isPairingReady());
    const auto& calls = bench.script->calls;
    // find gives end() for a missing call, so a run without an identity call fails too: end() is
    // not less than any position in the list.
    const auto identity = std::find(calls.begin(), calls.end(), "identity");
    EXPECT_LT(identity, std::find(calls.begin(), calls.end(), "readiness"));
}

TEST_F(LinkApplicationLifecycle, TheNetworkFollowsTheCatalogFromStart) {
    model->start();
    // Equal already, before the loop has been polled; the later change needs settle() to reach the
    // model.
    EXPECT_EQ(model->temporaryNetwork(), catalog->snapshot());
    catalog->registerListener(UUID::random());
    bench.settle();

    EXPECT_TRUE(model->temporaryNetwork().isRunning);
    EXPECT_EQ(model->temporaryNetwork(), catalog->snapshot());
}

TEST_F(LinkApplicationLifecycle, ShutdownWithoutHostAccessStopsEverythingAndDrainsTheJournal) {
    model->start();
    bench.settle();
    // Measured before one more record is handed over. After shutdown the size is read again
    // without a flush by the test, so shutdown itself has to wait for the journal's queue.
    const auto before = journalBytes();
    journal->recordNetwork(catalog->snapshot());

    bench.play([&]() -> asio::awaitable<void> { co_await model->shutdown(); });

    // Written when shutdown returns, not later.
    EXPECT_GT(journalBytes(), before);
    // The connectivity handle is emptied, while the three below stay in place and report their
    // cancellation.
    EXPECT_FALSE(model->connectivityTask());
    EXPECT_TRUE(model->runtimeTask().isCancelled());
    EXPECT_TRUE(model->snapshotTask().isCancelled());
    EXPECT_TRUE(model->preparationTask().isCancelled());
    EXPECT_TRUE(model->persistentAccess().terminated());
    bench.play([&]() -> asio::awaitable<void> { EXPECT_EQ(co_await controller->subscriberCount(), 0u); });
}

TEST_F(LinkApplicationLifecycle, ASnapshotEqualToTheCurrentOneNotifiesNoReader) {
    model->start();
    bench.settle();
    int changes = 0;
    auto tracking = runtime::withObservationTracking([&] { (void)model->snapshot(); }, [&] { ++changes; });
    // The scripted readiness has already set listenerDetected, so this update changes nothing. The
    // notDetected one below differs and proves that the tracking was live.
    bench.play([&]() -> asio::awaitable<void> { co_await controller->updateNativeService(NativeScreenSharingStatus::listenerDetected); });
    EXPECT_EQ(changes, 0);
    bench.play([&]() -> asio::awaitable<void> { co_await controller->updateNativeService(NativeScreenSharingStatus::notDetected); });
    EXPECT_EQ(changes, 1);
}

TEST_F(LinkApplicationLifecycle, TheUpdateActivityIsBusyWhileThePairingSheetIsOpen) {
    model->start();
    bench.settle();
    // With no local connection and the sheet closed, the first entry is not busy. The ASSERT on
    // the size guards the indexing of quiet[0].
    ASSERT_EQ(catalog->snapshot().localConnections, 0);
    const auto quiet = model->updateActivity();
    ASSERT_EQ(quiet.size(), 2u);
    EXPECT_FALSE(std::holds_alternative<LinkUpdateActivity::Busy>(quiet[0].value));

    model->pairing().setPresented(true);
    EXPECT_TRUE(std::holds_alternative<LinkUpdateActivity::Busy>(model->updateActivity()[0].value));
}

}  // namespace
}  // namespace vantely
