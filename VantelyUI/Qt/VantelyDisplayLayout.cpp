/*
 * Serves arrangement pictures from a store shared by the whole process. A call first drops the
 * pictures if the monitor list changed, then looks up the selection, and only then computes tiles
 * and paints them. Fallback symbols are returned without entering the store.
 */
#include "VantelyUI/Qt/VantelyDisplayLayout.hpp"

#include <map>

#include "VantelyUI/Qt/SymbolImage.hpp"
#include "VantelyUI/Qt/VantelyDisplayLayoutPicture.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"
#include "VantelyUI/VantelyDisplayLayoutGeometry.hpp"

namespace vantely {
namespace {

// The pictures are valid only for the monitors beside them, so both must change together. An
// absent selection is a key of its own.
struct DisplayLayoutStore {
    std::vector<RemoteMonitor> monitors;
    std::map<std::optional<std::uint32_t>, QImage> pictures;
    std::uint64_t drawn = 0;
};

// Made on first use and kept for the process.
DisplayLayoutStore& displayLayoutStore() {
    static DisplayLayoutStore store;
    return store;
}

// At the size a symbol takes beside body text, black as a template is.
QImage displayLayoutFallback() {
    return SymbolImage("display", textStylePointSize(VantelyTextStyle::body), SymbolWeight::regular, QColor(Qt::black))
        .render(displayLayoutPictureScale);
}

}  // namespace

QImage VantelyDisplayLayout::arrangementImage(const std::vector<RemoteMonitor>& monitors,
                                              std::optional<std::uint32_t> selectedMonitorID) {
    auto& store = displayLayoutStore();
    // This must come before the lookup, or a selection kept for the old list would return an
    // outdated picture.
    if (monitors != store.monitors) {
        store.monitors = monitors;
        store.pictures.clear();
    }
    if (const auto kept = store.pictures.find(selectedMonitorID); kept != store.pictures.end()) {
        return kept->second;
    }
    const auto tiles = VantelyDisplayLayoutGeometry::tiles(monitors, selectedMonitorID);
    if (tiles.empty()) {
        return displayLayoutFallback();
    }
    // Counted before painting, so an attempt that yields a null image counts too; kept pictures
    // and fallbacks do not.
    ++store.drawn;
    auto picture = paintDisplayLayoutPicture(tiles);
    if (picture.isNull()) {
        return displayLayoutFallback();
    }
    store.pictures.emplace(selectedMonitorID, picture);
    return picture;
}

std::uint64_t VantelyDisplayLayout::drawnPictureCount() { return displayLayoutStore().drawn; }

std::size_t VantelyDisplayLayout::keptPictureCount() { return displayLayoutStore().pictures.size(); }

}  // namespace vantely
