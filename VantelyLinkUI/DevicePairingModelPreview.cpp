// The preview models: fixed, signed fixtures and no coordinator.

#include <chrono>
#include <string>
#include <utility>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Crypto/P256.hpp"
#include "Platform/Runtime/WallClock.hpp"
#include "VantelyAccessProtocol/LinkConstants.hpp"
#include "VantelyAccessProtocol/PairingCrypto.hpp"
#include "VantelyAccessProtocol/PairingRecords.hpp"
#include "VantelyAccessProtocol/SignedPairing.hpp"
#include "VantelyLinkUI/DevicePairingModel.hpp"
#include "VantelyLinkUI/LinkQRCode.hpp"

namespace vantely {

namespace {

/// A preview device: a fixed signing key, so its record is the same on every run but its id.
struct DevicePairingPreviewDevice {
    // Public half of the fixture. Its key field comes from the private key below, so what sign()
    // produces matches this record.
    PairingDevice device;
    crypto::P256PrivateKey key;

    // Fills the 32 key bytes by counting up from firstKeyByte: 0x11 gives 0x11 to 0x30, 0x41 gives
    // 0x41 to 0x60. Different start bytes therefore give different keys, and a start above 0xE0
    // would wrap past 0xFF to 0x00.
    static DevicePairingPreviewDevice make(std::string name, PairingDevice::Kind kind, std::uint8_t firstKeyByte) {
        Bytes raw(32);
        for (std::size_t index = 0; index < raw.size(); ++index)
            raw[index] = static_cast<std::uint8_t>(firstKeyByte + index);
        auto key = crypto::P256PrivateKey::fromRaw(raw);
        // The public key is read while key is still intact; the return below moves it away.
        PairingDevice device{UUID::random(), std::move(name), kind, key.publicKey().uncompressed()};
        return {std::move(device), std::move(key)};
    }

    template <class Payload>
    SignedPairing<Payload> sign(Payload payload) const {
        // The transcript covers the payload and the signer's id, and it has to be built before
        // payload is moved into the result.
        auto signature = key.sign(PairingCrypto::transcript(payload, device.id)).der();
        return {std::move(payload), device.id, std::move(signature)};
    }
};

/// The join link the preview invitation shows: it names no real invitation.
std::string devicePairingPreviewLink() {
    return std::string(link_constants::builtInServiceBaseURL) + "/join/00000000-0000-0000-0000-000000000000#preview-only";
}

}  // namespace

// Writes the observed state directly instead of going through a pairing, so the phase and image
// stay as given. The model starts out presented; previewWithGroup() turns that off again.
std::shared_ptr<DevicePairingModel> DevicePairingModel::makePreview(Phase phase, Image qrImage) {
    auto model = std::make_shared<DevicePairingModel>(PassKey{}, nullptr, LinkPlatform{},
                                                      runtime::Clock::continuous(), true);
    model->phase_.set(std::move(phase));
    model->qrImage_.set(std::move(qrImage));
    model->isPresented_.set(true);
    return model;
}

std::shared_ptr<DevicePairingModel> DevicePairingModel::preview(Phase phase, Image qrImage) {
    return makePreview(std::move(phase), std::move(qrImage));
}

std::shared_ptr<DevicePairingModel> DevicePairingModel::preview(bool approval) {
    if (approval) {
        // The claimant's public key is left empty, as the record goes straight into the phase and
        // nothing on this path verifies a signature.
        PairingDevice claimant{UUID::random(), "Tolvane\u2019s iPad", PairingDevice::Kind::iPad, {}};
        return makePreview(Phase{Phase::Approval{PendingPairingDevice{std::move(claimant), "482 317"}}}, nullptr);
    }
    // Counted from the current wall clock, so the invitation has 600 seconds, or 10 minutes, left
    // whenever the preview is built.
    const auto expiry = std::chrono::sys_seconds(std::chrono::seconds(runtime::wallSeconds() + 600));
    PairingPreview invitation{UUID::random(), "Tolvane\u2019s Mac", expiry, PairingPreview::Kind::enrollment};
    return makePreview(Phase{Phase::Invitation{std::move(invitation)}}, linkQRCode(devicePairingPreviewLink()));
}

std::shared_ptr<DevicePairingModel> DevicePairingModel::previewWithGroup() {
    const auto mac = DevicePairingPreviewDevice::make("MacBook Pro", PairingDevice::Kind::mac, 0x11);
    const auto phone = DevicePairingPreviewDevice::make("iPhone", PairingDevice::Kind::iPhone, 0x41);
    GroupBundle bundle{mac.sign(GroupGenesis{UUID::random(), mac.device, UUID::random(), 1000}), {}};
    // The genesis has to be verified before a change can be written: the admission needs the
    // founded host id, and the mutation names the group id, revision and digest it builds on.
    const auto founded = bundle.verify();
    PolicyMutation::Admit admission{UUID::random(), UUID::random(), phone.device, founded.hostID};
    bundle.changes.push_back(
        mac.sign(PolicyMutation{founded.id, founded.revision, founded.digest, std::move(admission)}));

    auto model = makePreview(Phase{Phase::Preparing{}}, nullptr);
    model->isPresented_.set(false);
    model->preparation_.set(Preparation{Preparation::Ready{}});
    // The founded value predates the admission, so the bundle is verified again with the phone's
    // change in it.
    model->group_.set(bundle.verify());
    // Makes the founding Mac the local device, with the phone as the other one.
    model->localDeviceID_.set(mac.device.id);
    return model;
}

}  // namespace vantely
