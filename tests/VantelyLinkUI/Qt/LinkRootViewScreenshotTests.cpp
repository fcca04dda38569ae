// Pictures of the main window's content for review: each destination in
// the light and the dark look, with a problem banner and a pending cleanup.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/Qt/LinkRootDetail.hpp"
#include "VantelyLinkUI/Qt/LinkRootDetailParts.hpp"
#include "VantelyLinkUI/Qt/LinkRootView.hpp"
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "tests/VantelyLinkUI/Qt/LinkRootViewTesting.hpp"
#include "tests/VantelyUI/Qt/ComponentLooks.hpp"

namespace vantely {
namespace {

// Walks one preview window through every destination and both looks, and checks before each
// picture that the banner and the notice are shown. Both come from the snapshot, so changing the
// destination must not hide them.
TEST(LinkRootViewScreenshots, EachDestinationWithABannerAndACleanupNotice) {
    testing::LinkApplicationBench bench;
    // The problem and the cleanup are set before the model is built, so no share has to be run and
    // ended to bring them about.
    LinkSnapshot snapshot(LinkRuntimeCapabilities{}, LinkFeatureFlags{.machinePersistentAccess = false});
    snapshot.identity = bench.script->identity;
    snapshot.problem = LinkProblem::operationFailed;
    snapshot.cleanup = LinkCleanupState::pending;
    auto model = LinkApplicationModel::preview(std::move(snapshot), PersistentAccessPresentation::available,
                                               DevicePairingModel::previewWithGroup(),
                                               bench.desktop.platform(bench.clock.clock()), bench.clock.clock());
    LinkRootView view(*model);
    view.resize(1000, 790);
    view.show();
    testing::processPendingEvents();
    for (const auto destination : allCases<LinkDestination>()) {
        view.state().destination.set(destination);
        for (const auto& look : {testing::componentLooks[0], testing::componentLooks[1]}) {
            // Lives for one pass of the loop, so each look is applied afresh.
            testing::ScopedComponentLook scoped(look);
            // Lets the new destination and look take effect before the checks and the picture.
            testing::linkRootSettle(bench);
            EXPECT_FALSE(view.detail().bannerFrame().isHidden());
            EXPECT_FALSE(view.detail().cleanupNotice().isHidden());
            // Destination and look are both part of the name, so no picture overwrites another.
            testing::saveScreenshot(view, "VantelyLinkUI/cards",
                                    std::string("RootView-") + std::string(caseName(destination)) + "-" + look.name);
        }
    }
}

}  // namespace
}  // namespace vantely
