/*
 * Turns a reported model identifier into a profile and answers questions about its artwork. The
 * constructor does the validation and derives two lower-case lookup keys, one with and one without
 * the colour suffix; the static factories build on it and return the empty profile when reports
 * conflict. The artwork queries search the sorted catalog tables with those keys and answer only
 * when the catalogued kind equals the profile's own kind.
 */
#include "VantelyClient/RemoteDeviceProfile.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "Platform/Text/Unicode.hpp"

namespace vantely {
namespace {

// Counted in bytes after trimming, so non-ASCII characters use up more than one.
constexpr std::size_t maximumIdentifierBytes = 128;

/// Catalog keys are ASCII, so folding ASCII letters is all a lookup needs.
std::string lowercased(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return lower;
}

bool isValidIdentifier(std::string_view trimmed) {
    if (trimmed.empty() || trimmed.size() > maximumIdentifierBytes) return false;
    const auto scalars = text::scalars(trimmed);
    // Text that is not valid UTF-8 has no scalars and is refused here as well.
    return scalars && std::ranges::none_of(*scalars, text::isControlOrFormat);
}

/// The first piece of `exact` between "@"s, as splitting that drops empty
/// pieces finds it: "mac15,4@ecolor=3" and "@mac15,4" both give "mac15,4".
std::string baseOf(std::string_view exact) {
    if (exact.find('@') == std::string_view::npos) return std::string(exact);
    // For text made only of "@", the search returns npos, and substr would throw on that; clamping
    // to the size gives an empty base instead.
    const auto start = std::min(exact.find_first_not_of('@'), exact.size());
    const auto rest = exact.substr(start);
    return std::string(rest.substr(0, rest.find('@')));
}

template <class Entry>
const Entry* catalogEntry(std::span<const Entry> table, std::string_view key) {
    // Binary search, so the table must stay sorted by key in byte order. lower_bound gives the
    // first key not less than the wanted one, hence the equality test after it.
    const auto found = std::ranges::lower_bound(table, key, {}, &Entry::key);
    return found != table.end() && found->key == key ? &*found : nullptr;
}

/// The entry of `exact`, or failing that that of `base`.
template <class Entry>
const Entry* catalogEntry(std::span<const Entry> table, std::string_view exact, std::string_view base) {
    const auto* entry = catalogEntry(table, exact);
    return entry != nullptr ? entry : catalogEntry(table, base);
}

// Relies on the artwork keys being sorted, as the table lookups do.
bool hasArtwork(std::string_view key) { return std::ranges::binary_search(RemoteDeviceProfile::artworkKeys(), key); }

std::optional<RemoteDeviceKind> kindOf(const RemoteDeviceProfile::KindEntry* entry) {
    return entry != nullptr ? std::optional(entry->kind) : std::nullopt;
}

std::optional<RemoteDeviceKind> cataloguedKind(std::string_view key) {
    return kindOf(catalogEntry(RemoteDeviceProfile::kindCatalog(), key));
}

std::optional<RemoteDeviceKind> cataloguedKind(std::string_view exact, std::string_view base) {
    return kindOf(catalogEntry(RemoteDeviceProfile::kindCatalog(), exact, base));
}

struct NamedKind {
    std::string_view name;
    RemoteDeviceKind kind;
};

// Model names the catalog does not list, by how they begin; first match wins.
constexpr std::array<NamedKind, 16> kindsByPrefix{{
    {"macbookneo", RemoteDeviceKind::macBookNeo},
    {"macbookair", RemoteDeviceKind::macBookAir},
    {"macbookpro", RemoteDeviceKind::macBookProClassic},
    {"macbook", RemoteDeviceKind::laptop},
    {"macmini", RemoteDeviceKind::macMini},
    {"macstudio", RemoteDeviceKind::macStudio},
    {"macpro", RemoteDeviceKind::macProFront},
    {"imac", RemoteDeviceKind::imacClassic},
    {"xserve", RemoteDeviceKind::server},
    {"ipad", RemoteDeviceKind::tablet},
    {"iphone", RemoteDeviceKind::phone},
    {"raspberry pi", RemoteDeviceKind::singleBoard},
    {"raspberrypi", RemoteDeviceKind::singleBoard},
    {"virtualmac", RemoteDeviceKind::virtualMachine},
    {"vmware", RemoteDeviceKind::virtualMachine},
    {"qemu", RemoteDeviceKind::virtualMachine},
}};

// Generic names given as the whole model name.
constexpr std::array<NamedKind, 8> kindsByName{{
    {"laptop", RemoteDeviceKind::laptop},
    {"notebook", RemoteDeviceKind::laptop},
    {"server", RemoteDeviceKind::server},
    {"rackmount", RemoteDeviceKind::server},
    {"tower", RemoteDeviceKind::pcTower},
    {"pc-tower", RemoteDeviceKind::pcTower},
    {"tablet", RemoteDeviceKind::tablet},
    {"phone", RemoteDeviceKind::phone},
}};

// Goes from the most specific source to the least: catalog, then prefix, then whole name, then
// `computer`. Expects both keys in lower case.
RemoteDeviceKind inferredKind(std::string_view exact, std::string_view base) {
    if (auto kind = cataloguedKind(exact, base)) return *kind;
    // Order in the table matters: "macbookair99,9", if not catalogued, must meet "macbookair"
    // before the shorter "macbook", which would make it a laptop.
    for (const auto& [prefix, kind] : kindsByPrefix)
        if (base.starts_with(prefix)) return kind;
    // Needs the whole base to match: "tower" is a pcTower, while "tower2" falls through to
    // `computer`.
    for (const auto& [name, kind] : kindsByName)
        if (base == name) return kind;
    return RemoteDeviceKind::computer;
}

bool isColorComponent(std::string_view piece) {
    // Three digits at most also keeps the sum below at 999 or less, so it cannot overflow.
    if (piece.empty() || piece.size() > 3) return false;
    int value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    // "255" passes and "256" does not; leading zeros are accepted, so "007" counts as 7.
    return value <= 255;
}

/// One number, or three separated by commas, each 1 to 3 digits up to 255.
bool isWellFormedColor(std::string_view color) {
    const auto commas = std::ranges::count(color, ',');
    if (commas != 0 && commas != 2) return false;
    for (std::size_t start = 0;;) {
        const auto comma = color.find(',', start);
        // For the last piece `comma` is npos, and substr cuts the huge length at the end of the
        // text. "157,157,160" is read from 0, 4 and 8; in "1,2," the last piece is empty and is
        // refused.
        if (!isColorComponent(color.substr(start, comma - start))) return false;
        if (comma == std::string_view::npos) return true;
        start = comma + 1;
    }
}

}  // namespace

RemoteDeviceProfile::RemoteDeviceProfile(std::optional<std::string_view> modelIdentifier,
                                         std::optional<RemoteDeviceKind> kind) {
    const auto trimmed = modelIdentifier ? text::trimmingWhiteSpace(*modelIdentifier) : std::string_view();
    if (!modelIdentifier || !isValidIdentifier(trimmed)) {
        // An unusable identifier is dropped, but a kind given by the caller is still kept.
        kind_ = kind.value_or(RemoteDeviceKind::computer);
        return;
    }
    // Keeps the reported letter case for display; only the keys are folded. Set on the same path
    // as `catalogKey_`, so the two are present or absent together.
    modelIdentifier_ = std::string(trimmed);
    auto exact = lowercased(trimmed);
    auto base = baseOf(exact);
    // A given kind wins even over the catalog; the artwork queries then find a mismatch and return
    // nothing.
    kind_ = kind ? *kind : inferredKind(exact, base);
    // The moves come last because inferredKind reads both strings.
    catalogKey_ = CatalogKey{std::move(exact), std::move(base)};
}

RemoteDeviceProfile RemoteDeviceProfile::withEnclosureColor(std::string_view modelIdentifier,
                                                            std::optional<std::string_view> enclosureColor) {
    const auto identifier = text::trimmingWhiteSpace(modelIdentifier);
    RemoteDeviceProfile plain(identifier);
    if (!plain.modelIdentifier_) return RemoteDeviceProfile();
    const auto color = enclosureColor ? text::trimmingWhiteSpace(*enclosureColor) : std::string_view();
    if (!enclosureColor || !isWellFormedColor(color)) return plain;
    const auto at = identifier.find('@');
    // The joined text is validated afresh and must fit the byte limit too: 120 bytes plus
    // "@ECOLOR=3" make 129, which gives the empty profile.
    if (at == std::string_view::npos)
        return RemoteDeviceProfile(std::string(identifier) + "@ECOLOR=" + std::string(color));
    // Compared as text after folding the suffix: "Mac15,4@ECOLOR=3" agrees with "3" but not with
    // "4", nor with "03".
    if (lowercased(identifier.substr(at + 1)) == "ecolor=" + std::string(color)) return plain;
    return RemoteDeviceProfile();
}

RemoteDeviceProfile RemoteDeviceProfile::reconciled(const std::optional<RemoteDeviceProfile>& first,
                                                    const std::optional<RemoteDeviceProfile>& second) {
    if (!first || !second) return first ? *first : second ? *second : RemoteDeviceProfile();
    // With both reports present, each needs a valid identifier; a kind alone is not enough to
    // reconcile them.
    if (!first->catalogKey_ || !second->catalogKey_) return RemoteDeviceProfile();
    const auto& a = *first->catalogKey_;
    const auto& b = *second->catalogKey_;
    // Letter case is ignored here, and the first report's spelling is the one returned.
    if (a.exact == b.exact) return first->kind_ == second->kind_ ? *first : RemoteDeviceProfile();
    if (a.base != b.base) return RemoteDeviceProfile();
    const bool firstHasColor = a.exact.find('@') != std::string::npos;
    const bool secondHasColor = b.exact.find('@') != std::string::npos;
    // Same base but different exact keys: without any "@" the two would be equal, so a tie here
    // means both carry suffixes that differ.
    if (firstHasColor == secondHasColor) return RemoteDeviceProfile();
    return firstHasColor ? *first : *second;
}

std::optional<RemoteDeviceKind> RemoteDeviceProfile::artworkKind() const {
    if (!catalogKey_) return std::nullopt;
    const auto& [exact, base] = *catalogKey_;
    std::optional<RemoteDeviceKind> catalogued;
    // Artwork for the coloured key may still take its kind from the base entry. When only the base
    // has artwork, only the base's kind counts.
    if (hasArtwork(exact))
        catalogued = cataloguedKind(exact, base);
    else if (hasArtwork(base))
        catalogued = cataloguedKind(base);
    // An empty optional never equals a kind, so a model without artwork or without a catalogued
    // kind also ends in nothing.
    return catalogued == kind_ ? catalogued : std::nullopt;
}

std::optional<RemoteDeviceArtworkVariant> RemoteDeviceProfile::artworkVariant() const {
    // An artwork kind exists only with a catalog key, so `catalogKey_` can be dereferenced below.
    if (!artworkKind()) return std::nullopt;
    const auto* entry = catalogEntry(variantCatalog(), catalogKey_->exact, catalogKey_->base);
    return entry != nullptr ? std::optional(entry->variant) : std::nullopt;
}

std::optional<std::string_view> RemoteDeviceProfile::supplementalArtworkName() const {
    if (!catalogKey_) return std::nullopt;
    const auto& [exact, base] = *catalogKey_;
    // Tests the kind catalog directly, without consulting the artwork keys; an uncatalogued model
    // compares unequal and stops here.
    if (cataloguedKind(exact, base) != kind_) return std::nullopt;
    const auto* entry = catalogEntry(artworkNameCatalog(), exact, base);
    return entry != nullptr ? std::optional(entry->artworkName) : std::nullopt;
}

}  // namespace vantely
