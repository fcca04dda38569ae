// The pairing model without a service: its preview fixtures, and what every
// operation does in a preview model and in a live model without a coordinator.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/Observation.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "Platform/Runtime/WallClock.hpp"
#include "VantelyLinkUI/DevicePairingModel.hpp"
#include "tests/support/Subprocess.hpp"
#include "tests/support/TestLinkPlatform.hpp"

namespace vantely {
namespace {

using DevicePairingTestPhase = DevicePairingModel::Phase;
using DevicePairingTestPreparation = DevicePairingModel::Preparation;

/// The main loop, run by the test until nothing more is ready.
class DevicePairingModelBench {
public:
    // The loop's executor is installed as the main actor for the lifetime of the bench, so model
    // code that asks for the main actor lands on the loop that `run` polls.
    DevicePairingModelBench() : installation_(runtime::MainActor::install(main_.get_executor())) {}

    /// Runs `operation` as a task on the main loop and everything it makes ready.
    template <class Operation>
    void run(Operation operation) {
        // The operation is moved into the task, but what it captures by reference stays with the
        // caller. That holds because `run` polls the task to its end before it returns.
        auto task = runtime::spawn(main_.get_executor(), std::move(operation));
        // An io_context that ran out of work is stopped, and `poll` on a stopped context returns 0
        // without running anything. The restart here reopens the loop after an earlier `run`, and
        // the one in the loop below reopens it after each round, until a round runs no handler.
        main_.restart();
        while (main_.poll() > 0) main_.restart();
        // `poll` does not block, so an operation still suspended on a timer or an unanswered call
        // shows up here as unfinished. The ASSERT leaves `run` but not the calling test, which
        // goes on to its own checks.
        ASSERT_TRUE(task.isFinished()) << "the operation waited for something";
    }

private:
    // Declared before the installation, which is built from its executor and must be gone before
    // the loop is destroyed.
    boost::asio::io_context main_;
    runtime::MainActor::Installation installation_;
};

/// Every observed value of a model, to compare before and after an operation.
struct DevicePairingModelState {
    // The field order is part of the contract with `of`, which fills the struct by position.
    DevicePairingTestPreparation preparation;
    DevicePairingTestPhase phase;
    DevicePairingModel::Image qrImage;
    std::optional<VerifiedDeviceGroup> group;
    std::optional<UUID> localDeviceID;
    bool isManaging;
    bool copied;
    bool approvalNeedsRetry;
    bool isJoining;
    std::optional<PairingError> deviceProblem;
    bool isPresented;

    // Values are matched to fields by position. Several neighbours are bools, so swapping two of
    // them still compiles and would only mislabel the state. A field added to the struct needs its
    // getter here as well, or it stays at its default on both sides and compares equal whatever
    // the model does.
    static DevicePairingModelState of(const DevicePairingModel& model) {
        return {model.preparation(), model.phase(),          model.qrImage(),   model.group(),
                model.localDeviceID(), model.isManaging(),   model.copied(),    model.approvalNeedsRetry(),
                model.isJoining(),   model.deviceProblem(), model.isPresented()};
    }
    // The defaulted comparison takes in every field, so a single changed value makes two states
    // differ.
    friend bool operator==(const DevicePairingModelState&, const DevicePairingModelState&) = default;
};

/// The text a scanner reads from `image`.
std::string devicePairingModelScan(const RasterImage& image) {
    // The directory lives until the function returns, which keeps the image on disk while the
    // scanner runs.
    testing::TemporaryDirectory directory;
    const auto path = directory.file("code.ppm");
    {
        // The inner scope closes the stream, and so flushes it, before the scanner opens the file.
        std::ofstream file(path, std::ios::binary);
        // Binary PPM header: the format mark, width and height, and the highest channel value.
        // After it come exactly three bytes per pixel with no separators, which is why the stream
        // is opened in binary mode.
        file << "P6\n" << image.width() << " " << image.height() << "\n255\n";
        const auto rgba = image.premultipliedRGBA();
        // Steps over four bytes per pixel and writes the first three, dropping alpha because PPM
        // has none. With two pixels there are 8 bytes: indexes 0 and 4 are written, and at 8 the
        // bound stops the loop. Testing `index + 3` also keeps a short tail from being read past
        // its end.
        for (std::size_t index = 0; index + 3 < rgba.size(); index += 4)
            file.write(reinterpret_cast<const char*>(&rgba[index]), 3);
    }
    // Needs `zbarimg` on the machine. `--raw` leaves out the symbology prefix, so the output is
    // the encoded text alone, and `-q` keeps status messages away.
    auto scanned = testing::runProcess({"zbarimg", "--raw", "-q", path});
    // The tool ends a result with a newline that is not part of the code. The emptiness check
    // comes first because `back()` on an empty string is undefined; an image without a readable
    // code then yields no text and fails the caller's comparison.
    if (!scanned.output.empty() && scanned.output.back() == '\n') scanned.output.pop_back();
    return scanned.output;
}

/// Each operation that would reach the service, started on the bench.
struct DevicePairingServiceOperation {
    const char* name;
    // Takes the model by reference and hands back the model's own awaitable, so the model has to
    // outlive the task that runs it.
    std::function<runtime::asio::awaitable<void>(DevicePairingModel&)> start;
};

// Built on the first call and shared by the tests that loop over it. They run the whole list
// against one model, so an operation meets whatever state the earlier ones left; comparing the
// state just before and just after each one keeps a failure tied to its name.
const std::vector<DevicePairingServiceOperation>& devicePairingServiceOperations() {
    static const std::vector<DevicePairingServiceOperation> operations{
        {"startInvitation", [](DevicePairingModel& model) { return model.startInvitation(); }},
        {"copyLink", [](DevicePairingModel& model) { return model.copyLink(); }},
        {"approve", [](DevicePairingModel& model) { return model.approve(); }},
        {"stageJoinLink", [](DevicePairingModel& model) { return model.stageJoinLink({"https://a.example/join"}); }},
        {"pasteJoinLink", [](DevicePairingModel& model) { return model.pasteJoinLink(); }},
        {"join", [](DevicePairingModel& model) { return model.join(); }},
        {"prepare", [](DevicePairingModel& model) { return model.prepare(); }},
        {"createGroup", [](DevicePairingModel& model) { return model.createGroup(); }},
        {"refreshGroup", [](DevicePairingModel& model) { return model.refreshGroup(); }},
        {"revoke", [](DevicePairingModel& model) { return model.revoke(UUID::random()); }},
        {"leaveGroup", [](DevicePairingModel& model) { return model.leaveGroup(true); }},
    };
    return operations;
}

// The models are locals of the test bodies, so they are destroyed before the loop, the clock and
// the platform held here.
class DevicePairingModelTest : public ::testing::Test {
protected:
    DevicePairingModelBench bench;
    runtime::VirtualClock clock;
    testing::TestLinkPlatform desktop;
};

TEST_F(DevicePairingModelTest, TheInvitationPreviewShowsAFixedLinkAsQRCode) {
    // Taken before the model is built, so that this reading and a second one afterwards bracket
    // the expiry. If it is built at second 1000 or 1001, the expiry is 1600 or 1601, and both lie
    // between `before + 600` and the later reading plus 600.
    const auto before = runtime::wallSeconds();
    auto model = DevicePairingModel::preview(false);
    EXPECT_TRUE(model->isPreview());
    EXPECT_TRUE(model->isPresented());
    EXPECT_EQ(model->preparation(), DevicePairingTestPreparation{});
    const auto* invitation = model->phase().as<DevicePairingTestPhase::Invitation>();
    // An ASSERT because the pointer is dereferenced below; it is null when the model is in another
    // phase.
    ASSERT_NE(invitation, nullptr);
    EXPECT_EQ(invitation->preview.hostName, "Tolvane\u2019s Mac");
    EXPECT_EQ(invitation->preview.kind, PairingPreview::Kind::enrollment);
    // The raw tick count is compared with wall seconds, so the check relies on both counting in
    // the same unit.
    const auto expiry = invitation->preview.expiresAt.time_since_epoch().count();
    EXPECT_GE(expiry, before + 600);
    EXPECT_LE(expiry, runtime::wallSeconds() + 600);
    ASSERT_TRUE(model->qrImage());
    // Reading the code back checks what a phone would see, without tying the test to the module
    // size or the pixels of the image.
    EXPECT_EQ(devicePairingModelScan(*model->qrImage()),
              "https://access.vantely.app/join/00000000-0000-0000-0000-000000000000#preview-only");
}

TEST_F(DevicePairingModelTest, TheApprovalPreviewShowsAClaimantAndItsCode) {
    auto model = DevicePairingModel::preview(true);
    const auto* approval = model->phase().as<DevicePairingTestPhase::Approval>();
    // Ends the test in any other phase, since the claimant's details are read through this
    // pointer.
    ASSERT_NE(approval, nullptr);
    EXPECT_EQ(approval->pending.device.name, "Tolvane\u2019s iPad");
    EXPECT_EQ(approval->pending.device.kind, PairingDevice::Kind::iPad);
    EXPECT_TRUE(approval->pending.device.publicKey.empty());
    EXPECT_EQ(approval->pending.confirmationCode, "482 317");
    // The code image belongs to the invitation; the approval fixture carries none.
    EXPECT_EQ(model->qrImage(), nullptr);
    EXPECT_TRUE(model->isPresented());
}

TEST_F(DevicePairingModelTest, TheGroupPreviewHoldsASignedMacAndPhone) {
    auto model = DevicePairingModel::previewWithGroup();
    EXPECT_EQ(model->phase(), DevicePairingTestPhase{});
    EXPECT_FALSE(model->isPresented());
    EXPECT_EQ(model->preparation(), DevicePairingTestPreparation{DevicePairingTestPreparation::Ready{}});
    ASSERT_TRUE(model->group());
    const auto& group = *model->group();
    ASSERT_EQ(group.members.size(), 2u);
    EXPECT_EQ(group.members[0].name, "MacBook Pro");
    EXPECT_EQ(group.members[0].kind, PairingDevice::Kind::mac);
    // Compares the whole device, so the administrator must match the first member in its key and
    // name too, not just in its id.
    EXPECT_EQ(group.administrator, group.members[0]);
    EXPECT_EQ(group.members[1].name, "iPhone");
    EXPECT_EQ(group.members[1].kind, PairingDevice::Kind::iPhone);
    // `at` throws when the phone has no grant, which fails the test instead of adding an empty
    // entry.
    EXPECT_EQ(group.hostGrants.at(group.members[1].id), group.hostID);
    EXPECT_EQ(group.revision, 2u);
    EXPECT_EQ(model->localDeviceID(), group.members[0].id);
    EXPECT_FALSE(model->canJoinGroup());
    // The devices' keys are fixed; their ids are not.
    const auto again = DevicePairingModel::previewWithGroup()->group()->members;
    // `again` is a copy of the member list, so it stays valid after the temporary model it came
    // from is gone.
    EXPECT_EQ(again[0].publicKey, group.members[0].publicKey);
    EXPECT_EQ(again[1].publicKey, group.members[1].publicKey);
    EXPECT_NE(group.members[0].publicKey, group.members[1].publicKey);
}

TEST_F(DevicePairingModelTest, APreviewOfAnyPhaseKeepsItsImage) {
    // One gray pixel is one byte, the smallest buffer that fits a 1 by 1 image of this format.
    auto image = std::make_shared<const RasterImage>(
        *RasterImage::create(1, 1, RasterImage::PixelFormat::gray8, Bytes{0}));
    const DevicePairingTestPhase phase{DevicePairingTestPhase::Failed{PairingError::expired}};
    auto model = DevicePairingModel::preview(phase, image);
    EXPECT_EQ(model->phase(), phase);
    EXPECT_EQ(model->qrImage(), image);
    EXPECT_TRUE(model->isPreview());
    EXPECT_TRUE(model->isPresented());
}

TEST_F(DevicePairingModelTest, APreviewReachesNoServiceButStillOpensTheSheet) {
    // Factories instead of finished models, so each fixture is built when its turn comes and
    // starts unaffected by the others.
    const std::function<std::shared_ptr<DevicePairingModel>()> previews[] = {
        [] { return DevicePairingModel::preview(false); },
        [] { return DevicePairingModel::preview(true); },
        [] { return DevicePairingModel::previewWithGroup(); },
    };
    for (const auto& make : previews) {
        auto model = make();
        for (const auto& operation : devicePairingServiceOperations()) {
            SCOPED_TRACE(operation.name);
            const auto before = DevicePairingModelState::of(*model);
            // The lambda only starts the operation and returns its awaitable; `run` drives it to
            // the end, so the state read next is final.
            bench.run([&] { return operation.start(*model); });
            EXPECT_EQ(DevicePairingModelState::of(*model), before);
        }
    }
    auto inviting = DevicePairingModel::preview(false);
    // Opening the sheet is a plain call that needs no task, and it works in a preview because it
    // changes local state only.
    inviting->beginJoining();
    EXPECT_EQ(inviting->phase(), DevicePairingTestPhase{DevicePairingTestPhase::JoinInput{}});
    EXPECT_TRUE(inviting->isJoining());
    // Going back to the invitation resets the phase to its default, not to the fixed link the
    // preview began with, and lowers the joining flag.
    inviting->presentInvitation();
    EXPECT_EQ(inviting->phase(), DevicePairingTestPhase{});
    EXPECT_FALSE(inviting->isJoining());
    // A Mac with a phone in its group may not join another.
    auto grouped = DevicePairingModel::previewWithGroup();
    grouped->beginJoining();
    EXPECT_FALSE(grouped->isPresented());
    EXPECT_FALSE(grouped->isJoining());
}

TEST_F(DevicePairingModelTest, WithoutACoordinatorTheServiceIsUnavailable) {
    auto model = DevicePairingModel::create(nullptr, desktop.platform(clock.clock()), clock.clock());
    EXPECT_FALSE(model->isPreview());
    // In field order: default preparation and phase, no image, group or device id, four lowered
    // flags, no device problem, and a closed sheet.
    EXPECT_EQ(DevicePairingModelState::of(*model),
              (DevicePairingModelState{{}, {}, nullptr, std::nullopt, std::nullopt, false, false, false, false,
                                       std::nullopt, false}));
    EXPECT_TRUE(model->canJoinGroup());

    const DevicePairingTestPreparation unavailable{DevicePairingTestPreparation::Failed{PairingError::unavailable}};
    const DevicePairingTestPhase failed{DevicePairingTestPhase::Failed{PairingError::unavailable}};
    // `prepare` reports the missing coordinator in the preparation and the invitation below
    // reports it in the phase, so the two failures are checked apart.
    bench.run([&] { return model->prepare(); });
    EXPECT_EQ(model->preparation(), unavailable);
    model->presentInvitation();
    bench.run([&] { return model->startInvitation(); });
    EXPECT_EQ(model->phase(), failed);
    // Retrying while presented starts again, and fails again.
    model->presentInvitation();
    bench.run([&] { return model->retry(); });
    EXPECT_EQ(model->phase(), failed);

    // `prepare` and `startInvitation` have already failed above, so failing again leaves equal
    // values. On a fresh model `prepare` would change the preparation from its default to
    // `Failed`, and this loop would not hold.
    for (const auto& operation : devicePairingServiceOperations()) {
        SCOPED_TRACE(operation.name);
        const auto before = DevicePairingModelState::of(*model);
        bench.run([&] { return operation.start(*model); });
        EXPECT_EQ(DevicePairingModelState::of(*model), before);
    }
    // `copyLink` ran in the loop with no invitation to copy, so the pasteboard must still be
    // empty.
    EXPECT_FALSE(desktop.pasteboard);

    // Joining is offered, but nothing can be staged.
    desktop.pasteboard = "https://access.vantely.app/join/x";
    model->beginJoining();
    bench.run([&] { return model->pasteJoinLink(); });
    EXPECT_EQ(model->phase(), DevicePairingTestPhase{DevicePairingTestPhase::JoinInput{}});
    EXPECT_EQ(model->deviceProblem(), std::nullopt);
    // With the sheet closed `retry` does nothing and the phase stays at the join input, in
    // contrast to the retry above that started again while the sheet was open.
    model->setPresented(false);
    bench.run([&] { return model->retry(); });
    EXPECT_EQ(model->phase(), DevicePairingTestPhase{DevicePairingTestPhase::JoinInput{}});
}

TEST_F(DevicePairingModelTest, AnEqualValueIsStoredWithoutTellingTheReaders) {
    auto model = DevicePairingModel::create(nullptr, desktop.platform(clock.clock()), clock.clock());
    int changes = 0;
    // Only the phase is read while tracking, so changes to other values, such as the sheet
    // opening, are not counted.
    auto tracking = runtime::withObservationTracking([&] { (void)model->phase(); }, [&] { ++changes; });
    // A new model is already in the default phase. Presenting the invitation stores that same
    // value and leaves the count at 0; `beginJoining` then moves to the join input and raises it
    // to 1.
    model->presentInvitation();
    EXPECT_EQ(changes, 0);
    model->beginJoining();
    EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace vantely
