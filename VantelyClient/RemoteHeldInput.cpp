/*
 * Checks an input event against the held keys and buttons and works out the state that would
 * follow. decide resolves a key to its identity and hands over to a helper for that kind of event,
 * which answers with a refusal or a Transition holding complete new totals, not differences. apply
 * compares those totals with the current slots before storing them, so a transition has to be
 * applied before the next event is decided. The slots below keyCount_ stay filled without gaps, in
 * press order.
 */
#include "VantelyClient/RemoteHeldInput.hpp"

#include <bit>

#include "VantelyClient/RemoteInputEvent.hpp"

namespace vantely {
namespace {

using Decision = RemoteHeldInput::Decision;

Decision rejected(RemoteInputAdmission admission) { return {admission}; }

// The identity a key is held under; nothing for a key the host cannot be
// sent (no keysym, or a physical key the predicate refuses).
std::optional<RemoteKeyIdentity> sendableIdentity(const RemoteKey& key,
                                                  const RemoteHeldInput::PhysicalKeyPredicate& isSupported) {
    if (const auto* physical = std::get_if<RemotePhysicalKey>(&key.value)) {
        // Calling an empty std::function throws, so a missing predicate counts as refusing every
        // physical key.
        if (!isSupported || !isSupported(*physical)) return std::nullopt;
    }
    return key.identity();
}

std::size_t heldCountOf(std::size_t keyCount, std::uint8_t buttons) {
    // Counts the set bits: 2 keys with buttons 0b101 give 4.
    return keyCount + static_cast<std::size_t>(std::popcount(buttons));
}

}  // namespace

std::size_t RemoteHeldInput::Transition::heldCount() const { return heldCountOf(keyCount, buttons); }

std::optional<RemoteInputAdmission> RemoteHeldInput::Decision::rejection() const {
    if (const auto* admission = std::get_if<RemoteInputAdmission>(&value)) return *admission;
    return std::nullopt;
}

void RemoteHeldInput::reset() { *this = RemoteHeldInput(); }

RemoteHeldInput::Decision RemoteHeldInput::decide(const RemoteInputEvent& event,
                                                  const PhysicalKeyPredicate& isSupported) const {
    const auto& value = event.value();
    if (const auto* button = std::get_if<RemoteInputEvent::Button>(&value))
        return decideButton(rawValue(button->button), button->pressed);
    if (const auto* key = std::get_if<RemoteInputEvent::Key>(&value)) {
        // Releases pass this check too, so the predicate has to keep accepting a physical key
        // while it is held, or its release is refused.
        const auto identity = sendableIdentity(key->key, isSupported);
        if (!identity) return rejected(RemoteInputAdmission::unsupportedKey);
        return decideKey(*identity, key->pressed);
    }
    if (const auto* repeat = std::get_if<RemoteInputEvent::KeyRepeat>(&value)) {
        const auto identity = sendableIdentity(repeat->key, isSupported);
        if (!identity) return rejected(RemoteInputAdmission::unsupportedKey);
        if (!repeat->key.isRepeatable()) return rejected(RemoteInputAdmission::invalidTransition);
        return decideRepeat(*identity);
    }
    if (std::holds_alternative<RemoteInputEvent::ReleaseAll>(value))
        return rejected(RemoteInputAdmission::invalidTransition);
    // A move or a scroll holds nothing.
    return {Transition{std::nullopt, buttons_, keyCount_, std::nullopt}};
}

RemoteHeldInput::Decision RemoteHeldInput::decideButton(std::uint8_t button, bool pressed) const {
    const bool held = (buttons_ & button) != 0;
    if (held == pressed) return rejected(RemoteInputAdmission::invalidTransition);
    // The other bits survive: with 0b101 held, releasing 0b001 leaves 0b100.
    const auto buttons = static_cast<std::uint8_t>(pressed ? buttons_ | button : buttons_ & ~button);
    return {Transition{std::nullopt, buttons, keyCount_, std::nullopt}};
}

RemoteHeldInput::Decision RemoteHeldInput::decideKey(const RemoteKeyIdentity& identity, bool pressed) const {
    // A found slot means keyCount_ is at least 1, so the decrement below cannot wrap.
    if (const auto slot = index(identity)) {
        if (pressed) return rejected(RemoteInputAdmission::invalidTransition);
        // The identity stored at the press: a physical key may come back
        // under another HID usage.
        return {Transition{keys_[*slot], buttons_, keyCount_ - 1, KeyChange{KeyChange::Release{*slot}}}};
    }
    if (!pressed) return rejected(RemoteInputAdmission::invalidTransition);
    // Tested only for a new press, so held keys can still be released when every slot is full.
    if (keyCount_ >= slotCount) return rejected(RemoteInputAdmission::backpressured);
    return {Transition{identity, buttons_, keyCount_ + 1, KeyChange{KeyChange::Press{}}}};
}

RemoteHeldInput::Decision RemoteHeldInput::decideRepeat(const RemoteKeyIdentity& identity) const {
    const auto slot = index(identity);
    if (!slot) return rejected(RemoteInputAdmission::invalidTransition);
    return {Transition{keys_[*slot], buttons_, keyCount_, std::nullopt}};
}

void RemoteHeldInput::apply(const Transition& transition) {
    if (!transition.change) {
        // The buttons are stored only past this check, so a mismatched count leaves them untouched
        // as well.
        if (transition.keyCount != keyCount_) return;
    } else if (std::holds_alternative<KeyChange::Press>(transition.change->value)) {
        if (!transition.key || keyCount_ >= slotCount || transition.keyCount != keyCount_ + 1) return;
        // keyCount_ is still the old count here, which makes it the index of the first free slot.
        keys_[keyCount_] = transition.key;
    } else {
        const auto released = std::get<KeyChange::Release>(transition.change->value).index;
        // The index test comes first: with no keys held it returns before keyCount_ - 1 could
        // wrap.
        if (released >= keyCount_ || transition.keyCount != keyCount_ - 1) return;
        // With A, B, C held and slot 0 released, the loop leaves B, C, C and the reset then
        // empties slot 2.
        for (auto slot = released; slot + 1 < keyCount_; ++slot) keys_[slot] = keys_[slot + 1];
        keys_[keyCount_ - 1].reset();
    }
    // Reached only once the checks have passed, so slots, count and buttons change together or not
    // at all.
    keyCount_ = transition.keyCount;
    buttons_ = transition.buttons;
}

std::optional<std::size_t> RemoteHeldInput::index(const RemoteKeyIdentity& identity) const {
    for (std::size_t slot = 0; slot < keyCount_; ++slot)
        if (keys_[slot] == identity) return slot;
    return std::nullopt;
}

std::optional<RemoteKeyIdentity> RemoteHeldInput::key(std::size_t slot) const {
    if (slot >= keyCount_) return std::nullopt;
    return keys_[slot];
}

std::size_t RemoteHeldInput::heldCount() const { return heldCountOf(keyCount_, buttons_); }

}  // namespace vantely
