#pragma once

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "VantelyAccessProtocol/GroupBundle.hpp"
#include "VantelyAccessProtocol/PairingDevice.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {

class LinkApplicationModel;
class LinkCard;
class LinkDevicesCardActions;
class LinkDevicesCardHeader;
class LinkDevicesCardList;
class LinkRootViewState;
class LinkSymbolLabel;

/// Everything the devices card is drawn from. Reading it from the model
/// inside an observation scope makes the card depend on all of it.
struct LinkDevicesCardInputs {
    std::optional<VerifiedDeviceGroup> group = std::nullopt;
    std::optional<UUID> localDeviceID = std::nullopt;
    bool isManaging = false;
    std::optional<PairingError> deviceProblem = std::nullopt;
    bool persistentAccessEnabled = false;
    bool isPreparingMac = false;
    bool isPreview = false;
    /// The setup status lets a device be added now.
    bool addDeviceEnabled = false;

    static LinkDevicesCardInputs of(const LinkApplicationModel& model);

    /// The group holds another device besides this computer's: the card lists them.
    bool listsDevices() const { return group && group->members.size() >= 2; }
    /// Every member but this computer, in group order; all of them while
    /// this computer's own id is unknown.
    std::vector<PairingDevice> listedMembers() const;

    friend bool operator==(const LinkDevicesCardInputs&, const LinkDevicesCardInputs&) = default;
};

/// The devices card of the main window: with other devices in the group,
/// a header with the add action and the group's options, then one row per
/// other device; otherwise a note, the offer to add a device or join another
/// owner's group, and a progress row while this computer is prepared. The
/// persistent-access section (built by the caller) leads when it matters, and
/// the last failed group change closes the card. The whole card is disabled
/// while a group change runs.
///
/// The card keeps no state of its own: it follows the model, and the
/// irreversible group changes only ask for a confirmation through `state`
/// (the root window runs them). The models and `state` outlive the card.
class LinkDevicesCard final : public QWidget {
public:
    using Read = std::function<LinkDevicesCardInputs()>;

    /// `persistentAccessSection` is taken as the card's first row; without
    /// one (null) the card has none.
    LinkDevicesCard(LinkApplicationModel& model, LinkRootViewState& state, QWidget* persistentAccessSection,
                    QWidget* parent = nullptr);
    /// The same, drawn from what `read` gives instead of the model's own
    /// state; the actions still act on `model`.
    LinkDevicesCard(LinkApplicationModel& model, LinkRootViewState& state, QWidget* persistentAccessSection, Read read,
                    QWidget* parent = nullptr);

    LinkCard& card() const { return *card_; }
    /// The persistent-access section and the divider under it, shown together.
    QWidget& persistentAccessBlock() const { return *persistentAccess_; }
    LinkDevicesCardHeader& header() const { return *header_; }
    LinkDevicesCardList& deviceList() const { return *list_; }
    LinkDevicesCardActions& offer() const { return *offer_; }
    LinkSymbolLabel& problemRow() const { return *problem_; }

private:
    void render(const LinkDevicesCardInputs& inputs);

    const bool hasPersistentAccessSection_;
    QWidget* persistentAccess_;
    LinkDevicesCardHeader* header_;
    LinkDevicesCardList* list_;
    LinkDevicesCardActions* offer_;
    LinkSymbolLabel* problem_;
    LinkCard* card_;
};

}  // namespace vantely
