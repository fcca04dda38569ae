#include <gtest/gtest.h>

#include <QtGui/QImageReader>
#include <QtSvg/QSvgRenderer>

#include <string>
#include <vector>

#include "VantelyUI/Qt/InterfaceBundle.hpp"
#include "VantelyUI/Qt/SymbolImage.hpp"

namespace vantely {
namespace {

namespace fs = std::filesystem;

enum class InterfaceResourceKind { symbol, image, file };

// Every resource the interface names, so a name without its file fails here
// rather than as a blank picture. Add the names each new component uses.
struct InterfaceResourceName {
    InterfaceResourceKind kind;
    const char* name;
    const char* usedBy;
};

const std::vector<InterfaceResourceName> interfaceResourceNames{
    {InterfaceResourceKind::file, "mac-cursor-catalog.json", "the local cursor catalog's manifest"},
    {InterfaceResourceKind::symbol, "desktopcomputer", "the device icon"},
    {InterfaceResourceKind::symbol, "laptopcomputer", "the device icon"},
    {InterfaceResourceKind::symbol, "ipad", "the device icon"},
    {InterfaceResourceKind::symbol, "iphone", "the device icon"},
    {InterfaceResourceKind::symbol, "server.rack", "the device icon"},
    {InterfaceResourceKind::symbol, "pc", "the device icon"},
    {InterfaceResourceKind::symbol, "cpu", "the device icon"},
    {InterfaceResourceKind::symbol, "rectangle.on.rectangle", "the device icon"},
    {InterfaceResourceKind::symbol, "macmini", "the device icon"},
    {InterfaceResourceKind::symbol, "macstudio", "the device icon"},
    {InterfaceResourceKind::symbol, "macpro.gen2", "the device icon"},
    {InterfaceResourceKind::symbol, "display", "the display layout's fallback"},
    {InterfaceResourceKind::image, "NearbyUnknownMac", "the device icon"},
};

TEST(InterfaceResourceNames, EveryNamedResourceIsInTheBundle) {
    const auto& bundle = interfaceBundle();
    for (const auto& [kind, name, usedBy] : interfaceResourceNames) {
        SCOPED_TRACE(std::string(name) + " (" + usedBy + ")");
        switch (kind) {
        case InterfaceResourceKind::symbol: EXPECT_FALSE(SymbolImage(name, 16).render(2).isNull()); break;
        case InterfaceResourceKind::image: EXPECT_TRUE(bundle.namedImage(name).has_value()); break;
        case InterfaceResourceKind::file: EXPECT_TRUE(bundle.file(name).has_value()); break;
        }
    }
}

std::vector<fs::path> interfaceResourceFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        files.push_back(entry.path());
    }
    return files;
}

TEST(InterfaceResourceNames, EveryShippedSymbolAndImageDraws) {
    const auto& bundle = interfaceBundle();
    for (const auto& path : interfaceResourceFiles(bundle.directory() / "symbols")) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(path.extension(), ".svg");
        EXPECT_FALSE(SymbolImage(path.stem().string(), 16).render(2).isNull());
    }
    for (const auto& path : interfaceResourceFiles(bundle.directory() / "images")) {
        SCOPED_TRACE(path.string());
        const auto file = QString::fromStdString(path.string());
        if (path.extension() == ".svg") {
            EXPECT_TRUE(QSvgRenderer(file).isValid());
        } else {
            EXPECT_EQ(path.extension(), ".png");
            EXPECT_FALSE(QImageReader(file).read().isNull());
        }
    }
}

}  // namespace
}  // namespace vantely
