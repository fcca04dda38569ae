#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "VantelyClient/RemoteDeviceArtworkVariant.hpp"
#include "VantelyClient/RemoteDeviceKind.hpp"

namespace vantely {

/// A remote computer's hardware model, as a viewer shows it: the model
/// identifier it reported (e.g. "MacBookPro18,3", or "Mac15,4@ECOLOR=3" with
/// the enclosure colour appended), its kind, and what the built-in catalog
/// knows of its artwork. Identifiers are compared in lower case ("catalog
/// keys"), with and without the colour suffix.
///
/// Equal when the identifiers and kinds are equal.
class RemoteDeviceProfile {
public:
    struct KindEntry {
        std::string_view key;
        RemoteDeviceKind kind;
    };
    struct VariantEntry {
        std::string_view key;
        RemoteDeviceArtworkVariant variant;
    };
    struct ArtworkNameEntry {
        std::string_view key;
        std::string_view artworkName;
    };

    /// The identifier is trimmed of white space and kept when it is then
    /// non-empty UTF-8 of at most 128 bytes without control or format
    /// characters; otherwise the profile has none. Without a `kind` the kind
    /// is inferred from the identifier, or `computer` when there is none.
    explicit RemoteDeviceProfile(std::optional<std::string_view> modelIdentifier = std::nullopt,
                                 std::optional<RemoteDeviceKind> kind = std::nullopt);

    /// An identifier with the enclosure colour reported beside it ("157,157,160"
    /// or "3"): the colour is appended as "@ECOLOR=" unless the identifier
    /// already carries one. A colour that is not 1 or 3 numbers 0...255 is
    /// ignored; an identifier whose own colour disagrees gives the empty
    /// profile (no identifier, `computer`), as does an invalid identifier.
    static RemoteDeviceProfile withEnclosureColor(std::string_view modelIdentifier,
                                                  std::optional<std::string_view> enclosureColor);

    /// One profile from two reports of the same computer: the one present, or
    /// the one that adds a colour suffix to the same model; reports that
    /// disagree give the empty profile.
    static RemoteDeviceProfile reconciled(const std::optional<RemoteDeviceProfile>& first,
                                          const std::optional<RemoteDeviceProfile>& second);

    const std::optional<std::string>& modelIdentifier() const { return modelIdentifier_; }
    RemoteDeviceKind kind() const { return kind_; }

    /// The kind of the model's own artwork, when the catalog has artwork for
    /// it (colour suffix first) and catalogues it as this profile's kind.
    std::optional<RemoteDeviceKind> artworkKind() const;
    /// The colour of that artwork; never without an artwork kind.
    std::optional<RemoteDeviceArtworkVariant> artworkVariant() const;
    /// The named picture of an older model without artwork of its own, when
    /// the catalog files the model under this profile's kind.
    std::optional<std::string_view> supplementalArtworkName() const;

    /// The catalog: lower-case keys in byte order, fixed at compile time.
    static std::span<const KindEntry> kindCatalog();
    static std::span<const std::string_view> artworkKeys();
    static std::span<const VariantEntry> variantCatalog();
    static std::span<const ArtworkNameEntry> artworkNameCatalog();

    friend bool operator==(const RemoteDeviceProfile& a, const RemoteDeviceProfile& b) {
        return a.modelIdentifier_ == b.modelIdentifier_ && a.kind_ == b.kind_;
    }

private:
    /// The identifier in lower case (`exact`, colour suffix included) and
    /// without the part from its first "@" (`base`).
    struct CatalogKey {
        std::string exact;
        std::string base;
    };

    std::optional<std::string> modelIdentifier_;
    RemoteDeviceKind kind_ = RemoteDeviceKind::computer;
    /// Present exactly when `modelIdentifier_` is.
    std::optional<CatalogKey> catalogKey_;
};

/// The stored form, {"kind": raw string, "modelIdentifier": text when present}.
std::string encodeRemoteDeviceProfile(const RemoteDeviceProfile& profile);

/// The profile of a stored form of at most `maximumBytes`: an unknown kind
/// reads as `computer`, "laptop" with a MacBook Neo identifier as `macBookNeo`,
/// and the identifier is validated again. Any failure is coding::DecodingError.
RemoteDeviceProfile decodeRemoteDeviceProfile(std::string_view json, std::size_t maximumBytes);

}  // namespace vantely
