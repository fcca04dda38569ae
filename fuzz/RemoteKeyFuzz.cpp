// Fuzz target: a key from typed text. Whatever the text, making a key from
// it returns a key or nothing. A key is made only from well-formed text of at
// most 1024 bytes; it has a keysym, is supported, is held under the symbol
// of that keysym, is never a physical, function or keypad key, and the same
// text on a letter key gives that key's keysym as its fallback. Making a key
// again from the key's own scalar gives the same key.
//
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include <string>
#include <variant>

#include "FuzzDriver.hpp"
#include "Platform/Text/Unicode.hpp"
#include "VantelyClient/RemoteKey.hpp"
#include "VantelyClient/RemotePhysicalKey.hpp"

namespace vantely {
namespace {

using fuzz::require;

constexpr std::uint16_t letterAUsage = 4;

// The one scalar the key stands for, as text.
std::string textOfKey(const RemoteKey& key) {
    std::string scalarText;
    if (const auto* ascii = std::get_if<RemoteKey::Ascii>(&key.value)) text::appendUTF8(scalarText, ascii->code);
    if (const auto* scalar = std::get_if<RemoteKey::UnicodeScalar>(&key.value))
        text::appendUTF8(scalarText, scalar->scalar);
    if (const auto* named = std::get_if<RemoteKey::Named>(&key.value))
        text::appendUTF8(scalarText, *named == RemoteKey::Named::tab ? U'\t' : U'\r');
    return scalarText;
}

void fuzzOne(ByteView input) {
    const auto typed = textOf(input);
    const auto key = RemoteKey::fromCharacter(typed);
    if (!key) return;
    require(typed.size() <= 1024, "a key is made from at most 1024 bytes");
    require(text::isValidUTF8(typed), "a key is made only from well-formed text");
    const auto* named = std::get_if<RemoteKey::Named>(&key->value);
    require(std::holds_alternative<RemoteKey::Ascii>(key->value) ||
                std::holds_alternative<RemoteKey::UnicodeScalar>(key->value) ||
                (named != nullptr && (*named == RemoteKey::Named::tab || *named == RemoteKey::Named::returnKey)),
            "typed text makes a character, tab or return key");
    const auto keysym = key->keysym();
    require(keysym.has_value(), "a key made from text has a keysym");
    require(key->isSupported(), "a key made from text is supported");
    require(key->identity() == RemoteKeyIdentity::symbol(*keysym), "a key made from text is held by its keysym");
    require(RemoteKey::fromCharacter(textOfKey(*key)) == key, "the key's own scalar makes the same key");
    const auto physical = RemotePhysicalKey::create(letterAUsage, typed);
    require(physical.has_value() && physical->fallbackKeysym == *keysym,
            "the text on a letter key falls back to the text's keysym");
}

}  // namespace
}  // namespace vantely

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantely::fuzzOne(vantely::ByteView(data, size));
    return 0;
}

#ifndef VANTELY_LIBFUZZER

// Beyond the 1024-byte bound, so that it is met as well.
int main(int argc, char** argv) { return vantely::fuzz::runStandalone(argc, argv, 2048, "made keys without a crash"); }

#endif
