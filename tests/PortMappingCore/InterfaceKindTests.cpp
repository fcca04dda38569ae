/*
 * Checks each kind that allCases yields, so a further kind classed as a physical LAN fails by
 * name; virtual_ prints without its underscore.
 */
#include <gtest/gtest.h>

#include "PortMappingCore/InterfaceKind.hpp"

namespace vantely {
namespace {

TEST(InterfaceKind, OnlyWiFiAndWiredEthernetArePhysicalLANs) {
    for (auto kind : allCases<InterfaceKind>())
        EXPECT_EQ(isPhysicalLAN(kind), kind == InterfaceKind::wifi || kind == InterfaceKind::wiredEthernet)
            << caseName(kind);
    EXPECT_EQ(caseName(InterfaceKind::virtual_), "virtual");
}

}  // namespace
}  // namespace vantely
