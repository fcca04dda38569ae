#pragma once

#include <QtWidgets/QWidget>

class QLabel;

namespace vantely {

class DisclosureGroup;
class LinkApplicationModel;
class LinkCard;
class NetworkBenchmarkModel;
class TransportTestSettingsView;
class VantelyFormText;

/// The advanced card of the settings: the transport test settings, disabled
/// while a benchmark is hosted, prepared or run, and a closed group with
/// this computer's identity fingerprint, selectable for copying. Both groups
/// start closed each time the card is made. The models outlive the card.
class LinkAdvancedCard final : public QWidget {
public:
    LinkAdvancedCard(LinkApplicationModel& application, NetworkBenchmarkModel& benchmark, QWidget* parent = nullptr);

    LinkCard& card() const { return *card_; }
    TransportTestSettingsView& transportTests() const { return *transportTests_; }
    DisclosureGroup& identityGroup() const { return *identity_; }
    /// The fingerprint, shown while this computer has an identity.
    QLabel& fingerprint() const { return *fingerprint_; }
    /// Shown instead of the fingerprint before this computer has an identity.
    VantelyFormText& identityEmpty() const { return *identityEmpty_; }

private:
    void render();

    LinkApplicationModel& application_;
    NetworkBenchmarkModel& benchmark_;
    TransportTestSettingsView* transportTests_;
    QLabel* fingerprint_;
    VantelyFormText* identityEmpty_;
    DisclosureGroup* identity_;
    LinkCard* card_;
};

}  // namespace vantely
