// Feeds hostile bytes to the reader of a pairing keychain's stored groups,
// as a file another program wrote in the keychain would. The reader may
// refuse with its decoder's, verification's or key errors only; a record it
// loads is written as canonical JSON that loads back as itself, and saving
// any of its own bundles again leaves that bundle's group once in its place
// without growing the joined list past 32, or is refused as a conflict or
// over capacity. Built for
// libFuzzer when VANTELY_LIBFUZZER is defined; otherwise FuzzDriver.hpp
// supplies main.

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <optional>

#include "FuzzDriver.hpp"
#include "Platform/Coding/DecodingError.hpp"
#include "VantelyAccessClient/Pairing/PairingGroupsRecord.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace {

using namespace vantely;

using fuzz::require;

std::optional<PairingGroupsRecord> load(ByteView data) {
    try {
        return PairingGroupsRecord::decodeVerified(data);
    } catch (const coding::DecodingError&) {
    } catch (const PairingFailure&) {
    } catch (const crypto::KeyParsingError&) {
    } catch (const crypto::SignatureParsingError&) {
    }
    return std::nullopt;
}

std::size_t countOfGroup(const std::vector<GroupBundle>& bundles, const UUID& group) {
    return static_cast<std::size_t>(
        std::count_if(bundles.begin(), bundles.end(), [&](const GroupBundle& bundle) { return groupOf(bundle) == group; }));
}

/// Runs one save of `bundle`, which either leaves its group `expectedCount`
/// times among the joined bundles, the list no longer than 32 or than it was,
/// or is refused as a conflict or over capacity.
template <class Save>
void checkSave(const PairingGroupsRecord& record, const GroupBundle& bundle, std::size_t expectedCount, Save save) {
    std::optional<PairingGroupsRecord> saved;
    try {
        saved = save();
    } catch (const PairingFailure& failure) {
        require(failure.code() == PairingError::conflict || failure.code() == PairingError::capacity,
                "a save is refused only as a conflict or over capacity");
        return;
    }
    require(saved->joined.size() <= std::max(PairingGroupsRecord::maximumJoined, record.joined.size()),
            "a save grows the joined list to 32 at most");
    require(countOfGroup(saved->joined, groupOf(bundle)) == expectedCount, "a saved group is joined once or not at all");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto record = load(ByteView(data, size));
    if (!record) return 0;
    auto encoded = record->encoded();
    auto again = load(encoded);
    require(again && again->encoded() == encoded, "a loaded record is written and loads back unchanged");

    if (record->owner) {
        const auto& owner = *record->owner;
        auto ownerCount = countOfGroup(record->joined, groupOf(owner));
        checkSave(*record, owner, ownerCount, [&] { return record->savingGroup(owner, true); });
        checkSave(*record, owner, 0, [&] { return record->replacingOwner(owner); });
    }
    for (const auto& bundle : record->joined) {
        checkSave(*record, bundle, 1, [&] { return record->savingGroup(bundle, false); });
        checkSave(*record, bundle, 0, [&] { return record->replacingOwner(bundle); });
    }
    return 0;
}

#ifndef VANTELY_LIBFUZZER

int main(int argc, char** argv) { return vantely::fuzz::runStandalone(argc, argv, 16384, "loaded without a crash"); }

#endif
