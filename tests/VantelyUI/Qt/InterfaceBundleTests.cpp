#include <gtest/gtest.h>

#include <QtCore/QTimer>

#include "VantelyUI/Qt/InterfaceBundle.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

TEST(InterfaceBundleSmoke, TheBundleBesideTheTestsIsFound) {
    EXPECT_TRUE(std::filesystem::is_regular_file(interfaceBundle().directory() / "bundle.info"));
}

TEST(InterfaceBundleSmoke, SignalsConnectAcrossTheLibraryBoundary) {
    bool fired = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] { fired = true; });
    timer.start(0);
    EXPECT_TRUE(testing::processEventsUntil([&] { return fired; }));
}

}  // namespace
}  // namespace vantely
