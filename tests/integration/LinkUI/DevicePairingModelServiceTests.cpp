// Two Macs pair through the service stand-in with their pairing models: the
// owner's invitation and approval, the claimant's paste, join and wait, and
// what happens when the service hangs or dies in between.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>

#include "tests/integration/LinkUI/DevicePairingModelServiceBench.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {
namespace {

using Stage = AccessDiagnosticEvent::Stage;
using Outcome = AccessDiagnosticEvent::Outcome;

/// The text a scanner reads from `image`, written as a binary PPM file in `directory`.
std::string devicePairingScannedText(const RasterImage& image, const TemporaryDirectory& directory) {
    const auto path = directory.file("invitation.ppm");
    {
        // The inner block closes the stream before the scanner starts: its destructor flushes the
        // last bytes, so the scanner does not find a partly written image.
        std::ofstream file(path, std::ios::binary);
        file << "P6\n" << image.width() << " " << image.height() << "\n255\n";
        const auto rgba = image.premultipliedRGBA();
        // Pixels come as four bytes and PPM has no alpha, so the loop steps by 4 and writes 3. Two
        // pixels give 8 bytes: it writes at 0 and at 4, then stops, since 8 + 3 is not below 8.
        // The bound also drops an incomplete last pixel instead of reading past the end.
        for (std::size_t index = 0; index + 3 < rgba.size(); index += 4)
            file.write(reinterpret_cast<const char*>(&rgba[index]), 3);
    }
    auto scanned = runProcess({"zbarimg", "--raw", "-q", path});
    // The scanner ends its text with a newline, which would spoil the comparison with the URL.
    // When nothing was decoded the output is empty, and back() on an empty string would be
    // undefined, hence the check first.
    if (!scanned.output.empty() && scanned.output.back() == '\n') scanned.output.pop_back();
    return scanned.output;
}

TEST_F(DevicePairingServiceTest, TwoMacsPairThroughInvitationClaimAndApproval) {
    DevicePairingRecordedEvents events;
    prepareBoth();
    EXPECT_EQ(owner.members(), 1u);
    EXPECT_EQ(owner.model->localDeviceID(), owner.device.id);

    openInvitation();
    // Copied out of the phase, because approval later replaces that phase while the claimant's
    // preview must still be compared with this one.
    const auto invitation = owner.model->phase().as<Phase::Invitation>()->preview;
    EXPECT_EQ(invitation.hostName, owner.name);
    ASSERT_TRUE(owner.model->qrImage());
    // The coordinator's own URL is the reference for both ways of handing over the link: the QR
    // image, read back by a real scanner, and the pasteboard.
    auto url = loop.run(owner.coordinator->invitationURL(invitation.id));
    ASSERT_TRUE(url);
    TemporaryDirectory scans;
    EXPECT_EQ(devicePairingScannedText(*owner.model->qrImage(), scans), url->absoluteString());
    EXPECT_EQ(desktop.pasteboard, url->absoluteString());

    claimant.model->beginJoining();
    EXPECT_EQ(claimant.model->phase(), Phase{Phase::JoinInput{}});
    EXPECT_TRUE(claimant.model->isJoining());
    main.run([&] { return claimant.model->pasteJoinLink(); });
    EXPECT_EQ(claimant.model->phase(), Phase{Phase::JoinReady{invitation}});
    EXPECT_EQ(claimant.model->deviceProblem(), std::nullopt);

    // Joining leaves the claimant's own one-member group first.
    const auto ownGroup = claimant.model->group()->id;
    // join() comes back with the claimant still waiting. From here its model follows the
    // enrollment by itself, and the test only runs the main loop until the phase changes.
    main.run([&] { return claimant.model->join(); });
    EXPECT_EQ(claimant.model->preparation(), Preparation{Preparation::Unlinked{}});
    EXPECT_EQ(claimant.model->group(), std::nullopt);
    EXPECT_EQ(claimant.logged.count("mutate:ok"), 1u);
    // This points into the claimant's phase and is not a copy, so it is used only before the owner
    // approves; after that the claimant moves on to Complete.
    const auto* waiting = claimant.model->phase().as<Phase::JoinWaiting>();
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->pending.device, claimant.device);

    // The test makes no call on the owner here: its model has to notice the claim by itself and
    // swap the invitation, QR image included, for the approval.
    ASSERT_TRUE(main.until([&] { return owner.model->phase().is<Phase::Approval>(); }));
    EXPECT_EQ(owner.model->phase(), Phase{Phase::Approval{waiting->pending}});
    EXPECT_EQ(owner.model->qrImage(), nullptr);

    main.run([&] { return owner.model->approve(); });
    EXPECT_EQ(owner.model->phase(), Phase{Phase::Complete{claimant.name}});
    EXPECT_FALSE(owner.model->approvalNeedsRetry());
    ASSERT_TRUE(main.until([&] { return claimant.model->phase().is<Phase::Complete>(); }));
    // Both sides complete with the claimant's name, so the claimant sees its own name here and not
    // the owner's.
    EXPECT_EQ(claimant.model->phase(), Phase{Phase::Complete{claimant.name}});
    EXPECT_EQ(claimant.model->preparation(), Preparation{Preparation::Ready{}});
    EXPECT_EQ(claimant.model->localDeviceID(), claimant.device.id);
    ASSERT_EQ(owner.members(), 2u);
    EXPECT_EQ(claimant.model->group(), owner.model->group());
    EXPECT_NE(claimant.model->group()->id, ownGroup);
    EXPECT_FALSE(owner.model->canJoinGroup());
    EXPECT_FALSE(claimant.model->canJoinGroup());

    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(events.outcomes(Stage::pairingInvitation), (std::vector{Outcome::started, Outcome::succeeded}));
    EXPECT_EQ(events.outcomes(Stage::pairingApproval), (std::vector{Outcome::started, Outcome::succeeded}));
    EXPECT_EQ(events.outcomes(Stage::enrollment),
              (std::vector{Outcome::started, Outcome::succeeded, Outcome::started, Outcome::succeeded}));
}

// The service is stopped just before the creation request, and cancel() finishes while that
// request is open. Once the service resumes, the creation still succeeds, so the model must
// withdraw the late invitation instead of showing it: one createInvitation:ok and one cancel:ok.
TEST_F(DevicePairingServiceTest, CancellingWhileTheServiceHangsWithdrawsTheLateInvitation) {
    prepareBoth();
    DevicePairingRecordedEvents events;
    // Atomic, so that the hook may set it on whatever thread it runs while the main loop reads it.
    std::atomic<bool> hung = false;
    owner.logged.beforeNext("createInvitation", [&] {
        service.process().suspend();
        hung = true;
    });
    owner.model->presentInvitation();
    // Started without waiting for its end, because the reply cannot come until the suspended
    // process is resumed further down.
    auto starting = main.start([&] { return owner.model->startInvitation(); });
    ASSERT_TRUE(main.until([&] { return hung.load(); }));
    main.run([&] { return owner.model->cancel(); });

    const pid_t standIn = serviceProcessID();
    // The check matters for kill(): 0 would signal the test's whole process group, and -1 every
    // process it may signal.
    ASSERT_GT(standIn, 0);
    ASSERT_EQ(::kill(standIn, SIGCONT), 0);
    ASSERT_TRUE(main.until([&] { return starting.isFinished(); }));

    EXPECT_EQ(owner.model->phase(), Phase{Phase::Preparing{}});
    EXPECT_EQ(owner.model->qrImage(), nullptr);
    EXPECT_EQ(owner.logged.count("createInvitation:ok"), 1u);
    EXPECT_EQ(owner.logged.count("cancel:ok"), 1u);
    // The attempt counts as cancelled although the service did create the invitation; no success
    // is recorded for the late reply.
    EXPECT_EQ(events.outcomes(Stage::pairingInvitation), (std::vector{Outcome::started, Outcome::cancelled}));
    // Nothing is left to copy, and the next invitation is not refused as a second one.
    desktop.pasteboard.reset();
    main.run([&] { return owner.model->copyLink(); });
    EXPECT_FALSE(desktop.pasteboard);
    main.run([&] { return owner.model->startInvitation(); });
    EXPECT_TRUE(owner.model->phase().is<Phase::Invitation>());
}

// A failed approval must keep the approval phase and only raise the retry flag, so the same call
// can be repeated. Two attempts fail against the dead service, and the third succeeds after the
// restart.
TEST_F(DevicePairingServiceTest, ApprovalWhileTheServiceIsDownMayBeRetriedOnceItIsBack) {
    DevicePairingRecordedEvents events;
    prepareBoth();
    openInvitation();
    claimInvitation();
    const auto approval = owner.model->phase();

    service.crash();
    main.run([&] { return owner.model->approve(); });
    EXPECT_EQ(owner.model->phase(), approval);
    EXPECT_TRUE(owner.model->approvalNeedsRetry());
    // No poll runs again: the service is asked only by the approval's own check.
    const auto asked = owner.logged.count("ownerStatus");
    main.run([&] { return owner.model->approve(); });
    EXPECT_EQ(owner.model->phase(), approval);
    EXPECT_TRUE(owner.model->approvalNeedsRetry());
    EXPECT_EQ(owner.logged.count("ownerStatus"), asked + 1);

    service.restart({});
    // Without this wait the third attempt could meet a service that is not listening yet and fail
    // like the first two.
    ASSERT_TRUE(service.answers());
    main.run([&] { return owner.model->approve(); });
    EXPECT_EQ(owner.model->phase(), Phase{Phase::Complete{claimant.name}});
    EXPECT_FALSE(owner.model->approvalNeedsRetry());
    EXPECT_EQ(owner.members(), 2u);
    // Three attempts give six events: each call to approve() records its own start and its own
    // end.
    EXPECT_EQ(events.outcomes(Stage::pairingApproval),
              (std::vector{Outcome::started, Outcome::failed, Outcome::started, Outcome::failed, Outcome::started,
                           Outcome::succeeded}));
    // The claimant learns of its admission from the restarted service: through its own poll when that never met
    // the crashed service, else asked once its poll has ended. (Asked while the poll runs, the poll may take the
    // admission first, and the claim is gone.)
    ASSERT_TRUE(main.until([&] {
        return claimant.model->phase().is<Phase::Complete>() || claimant.model->phase().is<Phase::Failed>();
    }));
    if (claimant.model->phase().is<Phase::Failed>())
        EXPECT_EQ(loop.run(claimant.coordinator->queryClaimantStatus()).status, EnrollmentStatus::approved);
    else
        EXPECT_EQ(claimant.model->phase(), Phase{Phase::Complete{claimant.name}});
}

// With the invitation still unclaimed there is nobody to approve. The zero count of mutate shows
// that no request was even tried, as opposed to one that failed and left the phase unchanged.
TEST_F(DevicePairingServiceTest, ApprovingOutsideTheApprovalStepDoesNothing) {
    prepareBoth();
    openInvitation();
    const auto invitation = owner.model->phase();
    main.run([&] { return owner.model->approve(); });
    EXPECT_EQ(owner.model->phase(), invitation);
    EXPECT_EQ(owner.logged.count("mutate"), 0u);
}

}  // namespace
}  // namespace vantely::testing
