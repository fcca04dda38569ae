/*
 * Checks from two directions that the interface's pictures and files are present and usable. The
 * first test walks a table of names and asks the bundle, or the symbol renderer, for each one, so
 * it catches a name with no resource behind it. The second test walks the symbols and images
 * folders on disk and draws whatever it finds, so it also covers files that no row names. Neither
 * test depends on the other, and both take the bundle from interfaceBundle().
 */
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

// Selects the lookup a name goes through in the first test: symbols are rendered, images are
// looked up by name, and files are looked up by their full file name. A new kind needs its own
// case in that test's switch, which has no default.
enum class InterfaceResourceKind { symbol, image, file };

// Every resource the interface names, so a name without its file fails here
// rather than as a blank picture. Add the names each new component uses.
struct InterfaceResourceName {
    // Must match the way the component loads the resource, since the same name may exist as one
    // kind and not as another.
    InterfaceResourceKind kind;
    // Written just as it is passed to the lookup. Symbols and images carry no file extension,
    // while the file row does, as in "mac-cursor-catalog.json". Dots inside a name belong to it,
    // and so does the space in "no-local-network access".
    const char* name;
    // Only goes into the failure message, to lead from a missing name to the part of the interface
    // that needs it. It has no effect on the check.
    const char* usedBy;
};

// Each row is checked by itself, so the order is free and a repeated row would merely be checked
// twice. The kind cannot be told from the spelling: "laptopcomputer" is a symbol, but
// "laptopcomputer.badge.clock" is an image. When a component stops using a name, its row has to go
// before the resource can be removed, or the first test fails.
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
    {InterfaceResourceKind::symbol, "xmark.circle.fill", "the input field's clear button"},
    {InterfaceResourceKind::symbol, "chevron.forward", "the card row's chevron"},
    {InterfaceResourceKind::symbol, "chevron.up.chevron.down", "the form picker's value"},
    {InterfaceResourceKind::symbol, "cursorarrow", "the cursor mode illustration"},
    {InterfaceResourceKind::symbol, "clock", "the application's cards"},
    {InterfaceResourceKind::symbol, "pause.circle", "the application's cards"},
    {InterfaceResourceKind::symbol, "hand.raised.circle", "the application's cards"},
    {InterfaceResourceKind::symbol, "checkmark.circle.fill", "the application's cards"},
    {InterfaceResourceKind::symbol, "arrow.clockwise.circle", "the application's cards"},
    {InterfaceResourceKind::symbol, "exclamationmark.circle", "the application's cards"},
    {InterfaceResourceKind::symbol, "wrench.and.screwdriver", "the application's cards"},
    {InterfaceResourceKind::symbol, "laptopcomputer.and.ipad", "the application's cards"},
    {InterfaceResourceKind::symbol, "questionmark.circle", "the application's cards"},
    {InterfaceResourceKind::symbol, "point.3.connected.trianglepath.dotted", "the application's cards"},
    {InterfaceResourceKind::symbol, "cloud", "the application's cards"},
    {InterfaceResourceKind::symbol, "network", "the application's cards"},
    {InterfaceResourceKind::symbol, "wifi", "the application's cards"},
    {InterfaceResourceKind::symbol, "lock.shield", "the application's cards"},
    {InterfaceResourceKind::symbol, "info.circle", "the application's cards"},
    {InterfaceResourceKind::symbol, "hand.raised", "the application's cards"},
    {InterfaceResourceKind::symbol, "checkmark.shield", "the application's cards"},
    {InterfaceResourceKind::symbol, "link", "the application's cards"},
    {InterfaceResourceKind::symbol, "plus", "the application's cards"},
    {InterfaceResourceKind::symbol, "ellipsis", "the application's cards"},
    {InterfaceResourceKind::symbol, "arrow.down.circle", "the application's cards"},
    {InterfaceResourceKind::symbol, "stethoscope", "the application's cards"},
    {InterfaceResourceKind::symbol, "speedometer", "the application's cards"},
    {InterfaceResourceKind::symbol, "waveform.path", "the application's cards"},
    {InterfaceResourceKind::symbol, "checkmark.circle", "the application's cards"},
    {InterfaceResourceKind::symbol, "slider.horizontal.3", "the application's cards"},
    {InterfaceResourceKind::symbol, "arrow.clockwise", "the application's cards"},
    {InterfaceResourceKind::symbol, "chart.bar", "the application's cards"},
    {InterfaceResourceKind::symbol, "arrow.up.arrow.down", "the application's cards"},
    {InterfaceResourceKind::symbol, "xmark", "the application's cards"},
    {InterfaceResourceKind::symbol, "ipad.and.iphone", "the pairing sheet"},
    {InterfaceResourceKind::symbol, "checkmark.shield.fill", "the pairing sheet"},
    {InterfaceResourceKind::symbol, "link.badge.plus", "the pairing sheet"},
    {InterfaceResourceKind::symbol, "sparkles", "the application's cards"},
    {InterfaceResourceKind::symbol, "gearshape", "the main window's sidebar"},
    {InterfaceResourceKind::symbol, "eye", "the main window's preview notice"},
    {InterfaceResourceKind::image, "TigerDesktopPlaceholder", "the computer illustration's desktop"},
    {InterfaceResourceKind::image, "NearbyIMacBlue", "the computer illustration"},
    {InterfaceResourceKind::image, "nearby", "the artwork"},
    {InterfaceResourceKind::image, "quick.connect", "the artwork"},
    {InterfaceResourceKind::image, "laptopcomputer.badge.clock", "the artwork"},
    {InterfaceResourceKind::image, "recent.link.badge.clock", "the artwork"},
    {InterfaceResourceKind::image, "link.slash", "the artwork"},
    {InterfaceResourceKind::image, "no-local-network access", "the artwork"},
    {InterfaceResourceKind::image, "ctrl.alt.delete", "the artwork"},
    {InterfaceResourceKind::image, "f1.badge.arrow", "the artwork"},
    {InterfaceResourceKind::image, "send.password", "the artwork"},
    {InterfaceResourceKind::image, "shortcuts.commands", "the artwork"},
    {InterfaceResourceKind::image, "macwindow.close", "the artwork"},
    {InterfaceResourceKind::image, "macwindow.quit", "the artwork"},
    {InterfaceResourceKind::image, "arrow.up.arrow.down.circle.slash", "the artwork"},
    {InterfaceResourceKind::image, "backslash", "the artwork"},
    {InterfaceResourceKind::image, "settings-address", "the artwork"},
    {InterfaceResourceKind::image, "settings-auth-method", "the artwork"},
    {InterfaceResourceKind::image, "settings-group", "the artwork"},
    {InterfaceResourceKind::image, "settings-host", "the artwork"},
    {InterfaceResourceKind::image, "settings-name", "the artwork"},
    {InterfaceResourceKind::image, "settings-operating-system", "the artwork"},
    {InterfaceResourceKind::image, "settings-password", "the artwork"},
    {InterfaceResourceKind::image, "settings-port", "the artwork"},
    {InterfaceResourceKind::image, "settings-username", "the artwork"},
    {InterfaceResourceKind::image, "wn_carousel", "the artwork"},
    {InterfaceResourceKind::image, "screens-single-click", "the artwork"},
    {InterfaceResourceKind::image, "screens-double-click", "the artwork"},
    {InterfaceResourceKind::image, "screens-secondary-click", "the artwork"},
    {InterfaceResourceKind::image, "screens-tap-move", "the artwork"},
    {InterfaceResourceKind::image, "screens-two-finger-scroll", "the artwork"},
    {InterfaceResourceKind::image, "screens-pinch-zoom", "the artwork"},
    {InterfaceResourceKind::image, "screens-3-fingers", "the artwork"},
    {InterfaceResourceKind::image, "screens-3-fingers-middle", "the artwork"},
    {InterfaceResourceKind::image, "screens-edge-swipe", "the artwork"},
    {InterfaceResourceKind::image, "screens-edge-swipe-hotcorners", "the artwork"},
    {InterfaceResourceKind::image, "screens-middle-drag", "the artwork"},
    {InterfaceResourceKind::image, "screens-right-drag", "the artwork"},
    {InterfaceResourceKind::image, "mobile-drag", "the artwork"},
    {InterfaceResourceKind::image, "screens-two-fingers-double-tap", "the artwork"},
};

// Uses EXPECT rather than ASSERT throughout, so one run reports every missing name instead of
// stopping at the first.
TEST(InterfaceResourceNames, EveryNamedResourceIsInTheBundle) {
    const auto& bundle = interfaceBundle();
    for (const auto& [kind, name, usedBy] : interfaceResourceNames) {
        // The trace lasts for one turn of the loop and is added to a failure inside it, for
        // example "cpu (the device icon)". Without it the message would show only the expression,
        // which is the same for all rows of a kind.
        SCOPED_TRACE(std::string(name) + " (" + usedBy + ")");
        switch (kind) {
        // A symbol has to produce a picture, not just exist: a null result from render() counts as
        // missing. The second test renders with the same arguments.
        case InterfaceResourceKind::symbol: EXPECT_FALSE(SymbolImage(name, 16).render(2).isNull()); break;
        // Asks only whether the lookup gives a value. Decoding the image files is left to the
        // second test.
        case InterfaceResourceKind::image: EXPECT_TRUE(bundle.namedImage(name).has_value()); break;
        case InterfaceResourceKind::file: EXPECT_TRUE(bundle.file(name).has_value()); break;
        }
    }
}

// Lists the direct entries of a folder, without descending into subfolders. The order is whatever
// the file system gives, so callers must not rely on it.
std::vector<fs::path> interfaceResourceFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    // Passing the error code means that a folder that can't be opened yields an empty list here
    // instead of an exception.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        files.push_back(entry.path());
    }
    return files;
}

// Takes its work from the folders rather than from the table, so a newly added file is covered
// without a new row. Symbols go through SymbolImage as in the interface, while images are opened
// directly with Qt's readers.
TEST(InterfaceResourceNames, EveryShippedSymbolAndImageDraws) {
    const auto& bundle = interfaceBundle();
    for (const auto& path : interfaceResourceFiles(bundle.directory() / "symbols")) {
        SCOPED_TRACE(path.string());
        // The comparison is case-sensitive, so a file ending in ".SVG" fails. The same holds for
        // ".png" below.
        EXPECT_EQ(path.extension(), ".svg");
        // stem() drops only the last extension, which turns "server.rack.svg" into "server.rack",
        // the form of name the table uses.
        EXPECT_FALSE(SymbolImage(path.stem().string(), 16).render(2).isNull());
    }
    for (const auto& path : interfaceResourceFiles(bundle.directory() / "images")) {
        SCOPED_TRACE(path.string());
        const auto file = QString::fromStdString(path.string());
        // Vector and bitmap images need different readers. Anything that isn't ".svg" is expected
        // to be ".png", so a stray file of another type fails on its extension even if Qt can
        // decode it.
        if (path.extension() == ".svg") {
            EXPECT_TRUE(QSvgRenderer(file).isValid());
        } else {
            EXPECT_EQ(path.extension(), ".png");
            // read() returns a null image when decoding fails, so this covers damaged content as
            // well as an unreadable file.
            EXPECT_FALSE(QImageReader(file).read().isNull());
        }
    }
}

}  // namespace
}  // namespace vantely
