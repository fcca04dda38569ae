/*
 * Creates the three sheets with the window as their parent, so Qt deletes them with it and this
 * class holds plain pointers that it never frees.
 */
#include "VantelyLinkUI/Qt/LinkRootSheets.hpp"

#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/Qt/DevicePairingView.hpp"
#include "VantelyLinkUI/Qt/LinkNetworkTestsSheet.hpp"
#include "VantelyLinkUI/Qt/LinkQRSheet.hpp"
#include "VantelyLinkUI/Qt/NetworkBenchmarkView.hpp"

namespace vantely {

// The benchmark view starts without a parent and is handed to its sheet.
LinkRootSheets::LinkRootSheets(LinkApplicationModel& model, LinkRootViewState& state, QWidget& window)
    : qr_(new LinkQRSheet(state, &window)),
      pairing_(new DevicePairingView(model.pairing(), model, &window)),
      networkTests_(new LinkNetworkTestsSheet(state, model.transportTests(),
                                              new NetworkBenchmarkView(model.benchmark()), &window)) {}

}  // namespace vantely
