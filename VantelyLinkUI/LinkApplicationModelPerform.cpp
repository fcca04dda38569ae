/*
 * Turns the offered setup step into the matching call on the model. The action is checked again
 * when it is performed, so a tap on a button that has since become disabled has no effect. The
 * three enabling actions share one path.
 */
#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/LinkStatusPresentation.hpp"
#include "VantelyLinkUI/PersistentAccessModel.hpp"

namespace vantely {

runtime::asio::awaitable<void> LinkApplicationModel::perform(LinkPrimaryAction action) {
    if (!LinkStatusPresentation::isPrimaryActionEnabled(action, *this)) co_return;
    switch (action) {
    case LinkPrimaryAction::addDevice:
        co_await presentPairing();
        break;
    case LinkPrimaryAction::retrySetup:
        co_await prepareMac();
        break;
    case LinkPrimaryAction::approve:
        // The controls are optional, as in a preview, and the login items are not opened once
        // persistent access has terminated.
        if (const auto& controls = persistentAccess_->controls(); controls && !persistentAccess_->terminated())
            controls->openLoginItems();
        break;
    case LinkPrimaryAction::openSharingSettings:
        openSharingSettings();
        break;
    case LinkPrimaryAction::retryNativeCheck:
        co_await checkNativeService();
        break;
    case LinkPrimaryAction::enable:
    case LinkPrimaryAction::resume:
    case LinkPrimaryAction::retryEnable:
        co_await enablePersistentAccess();
        break;
    case LinkPrimaryAction::pause:
        co_await pausePersistentAccess();
        break;
    }
}

}  // namespace vantely
