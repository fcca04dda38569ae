/*
 * Runs the engine on a real journal file with a scripted provider and checks how demands,
 * observations, network plans and the journal's lock and contents work together. A typical test
 * opens an engine, follows a plan, demands a mapping and reads the observations in order. The
 * fixture keeps the opened engines and stops them at the end. The remaining tests place a damaged
 * or newer journal first and look at what the opening does to the folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Runtime/VirtualClock.hpp"
#include "PortMappingEngine/JournalError.hpp"
#include "VantelyLinkMapping/CoordinatorEngine.hpp"
#include "tests/Platform/Files/FileTesting.hpp"
#include "tests/PortMappingEngine/CoordinatorTesting.hpp"
#include "tests/PortMappingEngine/JournalTesting.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

namespace fs = std::filesystem;

using testing::homeContext;
using testing::homeDomain;
using testing::journalErrorOf;
using testing::namesIn;
using testing::placeFile;
using testing::placeFolder;
using testing::tcpIntent;
using Install = testing::ScriptedProvider::Install;

/// The wall clock the engine's coordinator reads: 1678307200 s since 1970.
constexpr JournalDate engineTestDate{700'000'000};

/// An engine over a journal in a temporary folder, whose follow action
/// applies one plan of the home network with a scripted PCP provider and
/// returns; the coordinator runs on a virtual clock.
class CoordinatorEngineTest : public ::testing::Test {
protected:
    // The provider's remaining attempts and removals get their answers before the engines stop, so
    // a stop does not depend on a scripted answer that would never come. This runs after a failed
    // test body too.
    void TearDown() override {
        pcp_->attempts.answerRestWith(testing::failedWith("the test ended"));
        pcp_->removals.answerRestWith(RemovalOutcome::removed());
        for (const auto& engine : engines_) await(engine->stop());
    }

    // The fixture keeps a reference to each opened engine, so an engine and its hold on the
    // journal last until the end of the test, even when the caller drops the result. A failed
    // opening throws before it is added and leaves nothing to stop.
    std::shared_ptr<CoordinatorEngine> open() {
        auto engine = await(CoordinatorEngine::open(journalPath(), followAction(), environment()));
        engines_.push_back(engine);
        return engine;
    }
    std::optional<JournalError> openingError() {
        return journalErrorOf([this] { open(); });
    }

    fs::path journalFolder() const { return fs::path(folder_.path()) / "PortMapping" / "app"; }
    fs::path journalPath() const { return journalFolder() / "journal.json"; }

    /// The follow action: applies generation 1 with the provider, noting the selection.
    CoordinatorEngine::FollowAction followAction() {
        // The closure uses the fixture's members, so the fixture must outlive the engines. The
        // selection is only noted: the plan offers the same provider whatever was selected.
        return [this](std::shared_ptr<MappingCoordinator> coordinator, ProviderSelection selection) {
            selections_.push_back(selection);
            // The generation is fixed, so tests can expect NetworkGeneration(1) in observations
            // and 2 after the network is forgotten.
            GenerationPlan plan{NetworkGeneration(1), {{AddressFamily::ipv4, homeContext()}}, {}, std::nullopt};
            plan.providers[AddressFamily::ipv4].push_back(pcp_);
            return coordinator->apply(std::move(plan));
        };
    }
    // The fixed wall clock gives quarantined files a predictable name, and the constant jitter
    // together with a virtual clock, which no test here advances, keeps timing free of chance.
    MappingCoordinator::Environment environment() {
        return {.executor = peer_.executor(),
                .clock = clock_.clock(),
                .wallClock = [] { return engineTestDate; },
                .jitter = [] { return 1.0; }};
    }

    template <class T>
    T await(runtime::asio::awaitable<T> work) {
        return testing::awaitOn(peer_.executor(), std::move(work));
    }
    // Takes observations off the engine in order, so a later call continues where this one
    // stopped. It reads exactly count of them and would not notice further ones; if the stream
    // ends early it throws instead of returning a short list.
    std::vector<MappingObservation> nextObservations(const MappingEngine& engine, std::size_t count) {
        std::vector<MappingObservation> seen;
        while (seen.size() < count) {
            auto observation = await(engine.observations().next());
            if (!observation) throw std::runtime_error("the observations ended");
            seen.push_back(*observation);
        }
        return seen;
    }
    /// Follows (applying the plan) and demands the home mapping, which the router installs.
    EngineDemand installedDemand(MappingEngine& engine) {
        // The provider's answer is scripted before the plan and the demand, so it is ready when
        // the mapping is attempted.
        pcp_->attempts.script({Install{40001}});
        await(engine.follow(ProviderSelection::all));
        auto demand = await(engine.demand(tcpIntent()));
        // Reads off the two observations of the installation, so the test's next read starts with
        // what its own steps cause.
        nextObservations(engine, 2);
        return demand;
    }

    // Members are destroyed in reverse order: the engines go first, while the provider, clock,
    // thread and folder they use still exist.
    testing::TemporaryDirectory folder_;
    testing::PeerThread peer_;
    runtime::VirtualClock clock_;
    std::shared_ptr<testing::ScriptedProvider> pcp_ = std::make_shared<testing::ScriptedProvider>(
        ProviderKind{ProviderKind::PCP{2}}, std::make_shared<testing::DomainOccupancy>(),
        [] { return engineTestDate; });
    std::vector<ProviderSelection> selections_;
    std::vector<std::shared_ptr<CoordinatorEngine>> engines_;
};

TEST_F(CoordinatorEngineTest, ReleasingTwiceOrThroughACopyWithdrawsTheDemandOnce) {
    auto engine = open();
    auto first = installedDemand(*engine);
    // The same intent again: both demands share one mapping, so one release too many would take it
    // from the second demand.
    auto second = await(engine->demand(tcpIntent()));
    const auto held = pcp_->installed().at(0);

    const EngineDemand copy = first;
    await(first.release());
    await(first.release());
    await(copy.release());
    // Silence could not prove that the mapping is still held, so the test provokes an observation.
    // Had the three releases withdrawn both demands, CleanupPending would come next in place of
    // Lost.
    held->send({HeldMappingUpdate::Suspended{}});
    EXPECT_EQ(nextObservations(*engine, 1),
              (std::vector<MappingObservation>{{MappingObservation::Lost{tcpIntent(), NetworkGeneration(1)}}}))
        << "the shared mapping stayed with the second demand";

    await(second.release());
    EXPECT_EQ(nextObservations(*engine, 2),
              (std::vector<MappingObservation>{{MappingObservation::CleanupPending{homeDomain()}},
                                               {MappingObservation::Resolved{homeDomain()}}}));
    // Four release calls on two demands end in a single release of the held mapping.
    EXPECT_EQ(held->releaseCount(), 1);
}

TEST_F(CoordinatorEngineTest, ADroppedDemandIsWithdrawnAndTheJournalHoldsRecordsOnlyWhileItsMappingStands) {
    auto engine = open();
    EXPECT_FALSE(await(engine->hasRecords())) << "a new journal is empty";
    std::optional<EngineDemand> demand = installedDemand(*engine);
    EXPECT_TRUE(await(engine->hasRecords()));

    std::optional<EngineDemand> copy = demand;
    demand.reset();
    EXPECT_TRUE(await(engine->hasRecords())) << "a copy still holds the demand";
    copy.reset();
    // Dropping the last copy leaves nothing to await, so the test waits for Resolved before it
    // asks for records; asking at once could still find the mapping's record.
    EXPECT_EQ(nextObservations(*engine, 2),
              (std::vector<MappingObservation>{{MappingObservation::CleanupPending{homeDomain()}},
                                               {MappingObservation::Resolved{homeDomain()}}}));
    EXPECT_FALSE(await(engine->hasRecords()));
}

TEST_F(CoordinatorEngineTest, FollowRunsTheActionWithTheSelectionAndForgettingNeedsAPlan) {
    auto engine = open();
    EXPECT_EQ(await(engine->forgetNetwork()), std::nullopt) << "nothing was planned for yet";
    await(engine->follow(ProviderSelection::pcp | ProviderSelection::upnp));
    EXPECT_EQ(selections_, (std::vector<ProviderSelection>{ProviderSelection::pcp | ProviderSelection::upnp}));
    // Forgetting moves on from the plan's generation 1 to 2; before any plan there was no
    // generation to move on from.
    EXPECT_EQ(await(engine->forgetNetwork()), NetworkGeneration(2));
}

TEST_F(CoordinatorEngineTest, ASecondOpeningOfTheJournalIsLockedWhileTheFirstEngineHoldsIt) {
    open();
    EXPECT_EQ(openingError(), JournalError::locked());
}

TEST_F(CoordinatorEngineTest, AnUndecodableJournalIsSetAsideAndTheEngineStartsEmpty) {
    // JSON cut off in the middle of a record, so it cannot be decoded at all, unlike the newer
    // journal below, which is well formed.
    const std::string damaged = R"({"records":[{"operation":)";
    placeFolder(journalFolder().parent_path());
    placeFolder(journalFolder());
    placeFile(journalPath(), damaged);

    auto engine = open();
    EXPECT_FALSE(await(engine->hasRecords()));
    // 700000000 s after 2001 is 1678307200 s after 1970.
    const auto quarantined = journalFolder() / "journal.json.corrupt-1678307200";
    // The exact set of names also shows that opening alone writes no new journal.json; the file
    // appears only after the demand below.
    EXPECT_EQ(namesIn(journalFolder()), (std::set<std::string>{".journal.json.lock", quarantined.filename()}));
    EXPECT_EQ(folder_.read("PortMapping/app/journal.json.corrupt-1678307200"), damaged);

    installedDemand(*engine);
    EXPECT_TRUE(fs::exists(journalPath())) << "the new journal is kept where the old one was";
}

TEST_F(CoordinatorEngineTest, AJournalOfANewerVersionFailsTheOpeningAndStaysAsItWas) {
    const std::string newer = R"({"records":[],"version":2})";
    placeFolder(journalFolder().parent_path());
    placeFolder(journalFolder());
    placeFile(journalPath(), newer);

    EXPECT_EQ(openingError(), JournalError::unsupportedVersion(2));
    // No quarantined copy appears: a journal that is merely too new is left under its own name,
    // with its contents unchanged.
    EXPECT_EQ(namesIn(journalFolder()), (std::set<std::string>{".journal.json.lock", "journal.json"}));
    EXPECT_EQ(folder_.read("PortMapping/app/journal.json"), newer);
    EXPECT_EQ(openingError(), JournalError::unsupportedVersion(2)) << "the failed opening gave its lock back";
}

}  // namespace
}  // namespace vantely
