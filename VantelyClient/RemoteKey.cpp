#include "VantelyClient/RemoteKey.hpp"

#include <array>
#include <ostream>

#include "Platform/Text/Unicode.hpp"

namespace vantely {
namespace {

constexpr std::size_t maximumCharacterBytes = 1024;

constexpr std::uint32_t firstFunctionKeysym = 0xFFBE;  // F1
constexpr std::int64_t lastFunctionKey = 20;
// Scalars above Latin-1 travel as 0x1000000 plus the scalar.
constexpr std::uint32_t unicodeKeysymBase = 0x1000000;

// The X11 keysyms of the named keys, in the order of their cases. option is
// Meta_L and command Alt_L, which is how the host's server reads them.
constexpr std::array<std::uint32_t, caseCount<RemoteKey::Named>()> namedKeysyms{
    0xFFE5,  // capsLock: Caps_Lock
    0xFF0D,  // returnKey: Return
    0xFF09,  // tab: Tab
    0xFF08,  // backspace: BackSpace
    0xFFFF,  // deleteKey: Delete
    0xFF1B,  // escape: Escape
    0xFF51,  // left: Left
    0xFF53,  // right: Right
    0xFF52,  // up: Up
    0xFF54,  // down: Down
    0xFF50,  // home: Home
    0xFF57,  // end: End
    0xFF55,  // pageUp: Prior
    0xFF56,  // pageDown: Next
    0xFFE1,  // shift: Shift_L
    0xFFE3,  // control: Control_L
    0xFFE7,  // option: Meta_L
    0xFFE9,  // command: Alt_L
};

bool isPrintableASCII(std::uint32_t scalar) { return scalar >= 32 && scalar <= 126; }
bool isLatin1Printable(std::uint32_t scalar) { return scalar >= 160 && scalar <= 255; }

// U+0100 to U+FFFD, without the surrogates and the noncharacters U+FDD0 to U+FDEF.
bool isKeysymScalarAboveLatin1(std::uint32_t scalar) {
    return scalar >= 256 && scalar <= 65533 && !(scalar >= 0xD800 && scalar <= 0xDFFF) &&
           !(scalar >= 0xFDD0 && scalar <= 0xFDEF);
}

std::optional<std::uint32_t> unicodeKeysym(std::uint32_t scalar) {
    if (isPrintableASCII(scalar) || isLatin1Printable(scalar)) return scalar;
    if (isKeysymScalarAboveLatin1(scalar)) return unicodeKeysymBase + scalar;
    return std::nullopt;
}

bool isModifierOrLock(RemoteKey::Named key) {
    using Named = RemoteKey::Named;
    return key == Named::capsLock || key == Named::shift || key == Named::control || key == Named::option ||
           key == Named::command;
}

}  // namespace

std::optional<RemoteKey> RemoteKey::fromCharacter(std::string_view text) {
    if (text.size() > maximumCharacterBytes || !text::isValidUTF8(text)) return std::nullopt;
    const auto composed = text::scalars(text::canonicalComposition(text));
    if (!composed || composed->size() != 1) return std::nullopt;
    const std::uint32_t scalar = composed->front();
    if (scalar == '\t') return named(Named::tab);
    if (scalar == '\n' || scalar == '\r') return named(Named::returnKey);
    if (isPrintableASCII(scalar)) return ascii(static_cast<std::uint8_t>(scalar));
    if (isLatin1Printable(scalar) || isKeysymScalarAboveLatin1(scalar)) return unicodeScalar(scalar);
    return std::nullopt;
}

std::optional<std::uint32_t> RemoteKey::keysym() const {
    struct KeysymOf {
        std::optional<std::uint32_t> operator()(const Ascii& key) const {
            if (!isPrintableASCII(key.code)) return std::nullopt;
            return key.code;
        }
        std::optional<std::uint32_t> operator()(const RemotePhysicalKey&) const { return std::nullopt; }
        std::optional<std::uint32_t> operator()(const UnicodeScalar& key) const { return unicodeKeysym(key.scalar); }
        std::optional<std::uint32_t> operator()(const Function& key) const {
            if (key.number < 1 || key.number > lastFunctionKey) return std::nullopt;
            return firstFunctionKeysym + static_cast<std::uint32_t>(key.number - 1);
        }
        std::optional<std::uint32_t> operator()(const RemoteKeypadKey& key) const { return key.keysym(); }
        std::optional<std::uint32_t> operator()(Named key) const { return namedKeysyms[static_cast<std::size_t>(key)]; }
    };
    return std::visit(KeysymOf{}, value);
}

bool RemoteKey::isSupported() const { return std::holds_alternative<RemotePhysicalKey>(value) || keysym().has_value(); }

std::optional<RemoteKeyIdentity> RemoteKey::identity() const {
    if (const auto* key = std::get_if<RemotePhysicalKey>(&value)) return RemoteKeyIdentity::physical(*key);
    if (auto symbol = keysym()) return RemoteKeyIdentity::symbol(*symbol);
    return std::nullopt;
}

bool RemoteKey::isRepeatable() const {
    if (const auto* key = std::get_if<RemotePhysicalKey>(&value)) return key->isTypingKey();
    if (const auto* key = std::get_if<Named>(&value)) return !isModifierOrLock(*key);
    return true;
}

VANTELY_DEFINE_REDACTED_PRINTERS(RemoteKey)

}  // namespace vantely
