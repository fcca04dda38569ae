#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/Core/Enumeration.hpp"
#include "VantelyLinkPlatform/NativeSharing/NativeSharingReadiness.hpp"
#include "VantelyLinkUI/LinkPrimaryAction.hpp"
#include "VantelyLinkUI/PersistentAccessPresentation.hpp"

namespace vantely {

class LinkApplicationModel;

/// Everything the setup status is decided from, read from the application
/// model and the models it holds. Reading it inside an observation scope
/// makes the reader depend on all of it.
struct LinkStatusInputs {
    PersistentAccessPresentation presentation = PersistentAccessPresentation::checking;
    bool persistentEnabled = false;
    bool canEnable = false;
    /// The persistent-access model has worker controls.
    bool hasControls = false;
    bool terminated = false;
    /// An enable or a pause runs.
    bool operationRunning = false;
    bool preparationUnlinked = false;
    /// The device group holds a device besides this Mac.
    bool groupHasOtherDevices = false;
    bool pairingManaging = false;
    bool isPairingReady = false;
    bool isOffline = false;
    bool isPreparingMac = false;
    bool isCheckingNativeService = false;
    bool isPreview = false;
    bool isSettingUp = false;
    NativeSharingReadiness nativeReadiness;

    static LinkStatusInputs of(const LinkApplicationModel& model);
};

/// How far this Mac is on its way to being reachable, in one value: the
/// persistent-access presentation once setup no longer decides, else the
/// setup step that is missing. Each value names a symbol, a title and a
/// detail key and offers one primary action. Computed on demand, never
/// stored.
class LinkStatusPresentation {
public:
    /// The setup steps, after the thirteen persistent-access values:
    ///  - setupWorking: this Mac's identity or group is not prepared yet;
    ///  - groupUnlinked: this Mac left or dissolved its group;
    ///  - devicesEmpty: no other device is paired and persistent access is off;
    ///  - nativeSetup: the Screen Sharing server is not set up;
    ///  - nativeUnverified: the server or its verification is unverified.
    VANTELY_NESTED_ENUM(Setup, setupWorking, groupUnlinked, devicesEmpty, nativeSetup, nativeUnverified)

    using Value = std::variant<PersistentAccessPresentation, Setup>;

    static LinkStatusPresentation worker(PersistentAccessPresentation presentation) { return {Value(presentation)}; }
    static LinkStatusPresentation setup(Setup step) { return {Value(step)}; }

    /// The combined status of `model`.
    explicit LinkStatusPresentation(const LinkApplicationModel& model);
    explicit LinkStatusPresentation(const LinkStatusInputs& inputs);

    const Value& value() const { return value_; }
    /// 0 to 12 the persistent-access values in their order, 13 to 17 the setup steps.
    std::size_t code() const;

    std::string_view symbolName() const;
    std::string titleKey() const;
    std::string detailKey() const;
    /// The action this status offers, before the running work is considered.
    std::optional<LinkPrimaryAction> offeredAction(bool isOffline) const;

    /// The next step for the model's current state; none while an enable,
    /// a pause or a preparation of this Mac runs.
    static std::optional<LinkPrimaryAction> primaryAction(const LinkApplicationModel& model);
    static std::optional<LinkPrimaryAction> primaryAction(const LinkStatusInputs& inputs);
    /// Whether `action` may run now: never in a preview or while the pairing
    /// model manages the group.
    static bool isPrimaryActionEnabled(LinkPrimaryAction action, const LinkApplicationModel& model);
    static bool isPrimaryActionEnabled(LinkPrimaryAction action, const LinkStatusInputs& inputs);

    friend bool operator==(const LinkStatusPresentation&, const LinkStatusPresentation&) = default;

private:
    LinkStatusPresentation(Value value) : value_(value) {}
    static Value decide(const LinkStatusInputs& inputs);

    Value value_;
};

}  // namespace vantely
