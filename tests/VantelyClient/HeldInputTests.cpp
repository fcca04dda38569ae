/*
 * Exercises the record of keys and pointer buttons that are currently down. An event goes through
 * two steps: decide judges it against the present state and returns either a transition or a
 * rejection, and apply then carries the transition out. Deciding changes nothing, so a caller can
 * drop a decision, but a transition fits only the state it was decided on. Keys sit in a fixed row
 * of slots in the order they were pressed, without gaps, while buttons are kept as a bit mask
 * beside them. The helpers build events and read the slots back for comparison.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "VantelyClient/RemoteHeldInput.hpp"
#include "VantelyClient/RemoteInputEvent.hpp"

namespace vantely {
namespace {

using Held = RemoteHeldInput;

// This and the next function are the two extremes of the predicate that decide takes for physical
// keys. Keys known by a symbol are admitted or refused without regard to it.
bool heldTestAcceptsAll(const RemotePhysicalKey&) { return true; }
bool heldTestRefusesAll(const RemotePhysicalKey&) { return false; }

const RemotePhysicalKey heldTestPhysicalA{4, 0, 40, 0x61};
// Its last value, 0xFFE1, is also the keysym of the named shift key, yet the two count as
// different keys when both are held.
const RemotePhysicalKey heldTestLeftShift{225, 56, 40, 0xFFE1};

RemoteInputEvent heldTestPress(const RemoteKey& key) { return RemoteInputEvent::key(key, true); }
RemoteInputEvent heldTestRelease(const RemoteKey& key) { return RemoteInputEvent::key(key, false); }

// Decides and applies an event that must be admitted.
void heldTestPerform(Held& held, const RemoteInputEvent& event) {
    const auto decision = held.decide(event, heldTestAcceptsAll);
    // The rejection is dereferenced only when the assertion fails, which is when there is one. A
    // failure returns from this helper alone; the calling test goes on.
    ASSERT_NE(decision.transition(), nullptr) << "refused: " << *decision.rejection();
    held.apply(*decision.transition());
}

// Returns the empty slots too, so that comparing two results also notices a stray key left behind
// the held ones.
std::vector<std::optional<RemoteKeyIdentity>> heldTestSlots(const Held& held) {
    std::vector<std::optional<RemoteKeyIdentity>> slots;
    // Slots past the last held key read as nullopt.
    for (std::size_t slot = 0; slot < Held::slotCount; ++slot) slots.push_back(held.key(slot));
    return slots;
}

std::optional<RemoteKeyIdentity> heldTestSymbol(char letter) {
    // For a printable ASCII letter the keysym equals the character code, for example 0x61 for a.
    // The result is optional so that it compares directly with what key and the transition return.
    return RemoteKeyIdentity::symbol(static_cast<std::uint32_t>(letter));
}

TEST(RemoteHeldInput, SixteenKeysAreHeldAndTheSeventeenthIsBackpressured) {
    Held held;
    // Runs from a to p, which fills all sixteen slots and leaves z as a key not yet held.
    for (char letter = 'a'; letter < 'a' + 16; ++letter) heldTestPerform(held, heldTestPress(RemoteKey::ascii(letter)));
    EXPECT_EQ(held.keyCount(), 16u);

    // The predicate accepts everything and z has a keysym, so the full table is the one reason
    // left for a refusal.
    const auto seventeenth = held.decide(heldTestPress(RemoteKey::ascii('z')), heldTestAcceptsAll);
    EXPECT_EQ(seventeenth.rejection(), RemoteInputAdmission::backpressured);
    // A held key is still refused as held, not as one too many.
    EXPECT_EQ(held.decide(heldTestPress(RemoteKey::ascii('a')), heldTestAcceptsAll).rejection(),
              RemoteInputAdmission::invalidTransition);

    // Letting go of c frees slot 2, and d to p move down to slots 2 to 14. That leaves slot 15 for
    // z, which goes to the end and not into the place where c was.
    heldTestPerform(held, heldTestRelease(RemoteKey::ascii('c')));
    heldTestPerform(held, heldTestPress(RemoteKey::ascii('z')));
    EXPECT_EQ(held.keyCount(), 16u);
    EXPECT_EQ(held.key(15), heldTestSymbol('z'));
}

TEST(RemoteHeldInput, ReleasingFromTheMiddleKeepsTheOrder) {
    Held held;
    for (char letter : {'a', 'b', 'c', 'd', 'e'}) heldTestPerform(held, heldTestPress(RemoteKey::ascii(letter)));

    const auto decision = held.decide(heldTestRelease(RemoteKey::ascii('c')), heldTestAcceptsAll);
    ASSERT_NE(decision.transition(), nullptr);
    const auto& transition = *decision.transition();
    EXPECT_EQ(transition.key, heldTestSymbol('c'));
    // The count is the one that will hold after apply: five keys less one.
    EXPECT_EQ(transition.keyCount, 4u);
    ASSERT_TRUE(transition.change.has_value());
    const auto* release = std::get_if<Held::KeyChange::Release>(&transition.change->value);
    ASSERT_NE(release, nullptr);
    // The index refers to the slots before the removal, where a, b and c occupy 0, 1 and 2.
    EXPECT_EQ(release->index, 2u);

    held.apply(transition);
    const std::vector<std::optional<RemoteKeyIdentity>> expected{
        heldTestSymbol('a'), heldTestSymbol('b'), heldTestSymbol('d'), heldTestSymbol('e'), std::nullopt, std::nullopt,
        std::nullopt,        std::nullopt,        std::nullopt,        std::nullopt,        std::nullopt, std::nullopt,
        std::nullopt,        std::nullopt,        std::nullopt,        std::nullopt};
    // Comparing all sixteen slots shows that d and e moved down and that the old last slot was
    // emptied, not left with a second e.
    EXPECT_EQ(heldTestSlots(held), expected);
    // Lookup follows the move: d was at 3 before the release.
    EXPECT_EQ(held.index(*heldTestSymbol('d')), 2u);
    EXPECT_EQ(held.index(*heldTestSymbol('c')), std::nullopt);
}

// Holds a, shift, the physical left Shift and the primary button.
Held heldTestBusyState() {
    // The tables below depend on this order: a is in slot 0, the symbol shift in slot 1 and the
    // physical Shift in slot 2, giving three keys and a button mask of 1.
    Held held;
    heldTestPerform(held, heldTestPress(RemoteKey::ascii('a')));
    heldTestPerform(held, heldTestPress(RemoteKey::named(RemoteKey::Named::shift)));
    heldTestPerform(held, heldTestPress(RemoteKey::physical(heldTestLeftShift)));
    heldTestPerform(held, RemoteInputEvent::button(RemotePointerButton::primary, true, {1, 1}));
    return held;
}

TEST(RemoteHeldInput, RefusalsLeaveTheStateAsItWas) {
    using Predicate = bool (*)(const RemotePhysicalKey&);
    // The predicate belongs to the row because the refusal of a physical key can come from it as
    // well as from the held state.
    struct Row {
        const char* label;
        RemoteInputEvent event;
        Predicate predicate;
        RemoteInputAdmission refusal;
    };
    const auto shift = RemoteKey::named(RemoteKey::Named::shift);
    const auto rightShift = RemoteKey::physical({229, 60, 40, 0xFFE2});
    // Several rows have two possible reasons and fix which one wins. A key without a keysym is
    // unsupported even when it is also not held, and a physical key refused by the predicate is
    // unsupported even when it is held, so its release is refused too. Modifiers are refused a
    // repeat although they are down.
    const Row rows[] = {
        {"second press of a held key", heldTestPress(RemoteKey::ascii('a')), heldTestAcceptsAll,
         RemoteInputAdmission::invalidTransition},
        {"release of a key not held", heldTestRelease(RemoteKey::ascii('b')), heldTestAcceptsAll,
         RemoteInputAdmission::invalidTransition},
        {"press of a key without keysym", heldTestPress(RemoteKey::ascii(127)), heldTestAcceptsAll,
         RemoteInputAdmission::unsupportedKey},
        {"release of a key without keysym, not held", heldTestRelease(RemoteKey::function(21)), heldTestAcceptsAll,
         RemoteInputAdmission::unsupportedKey},
        {"repeat of a key without keysym", RemoteInputEvent::keyRepeat(RemoteKey::unicodeScalar(0x1F600)),
         heldTestAcceptsAll, RemoteInputAdmission::unsupportedKey},
        {"release of a physical key not held", heldTestRelease(rightShift), heldTestAcceptsAll,
         RemoteInputAdmission::invalidTransition},
        {"physical press, all refused", heldTestPress(RemoteKey::physical(heldTestPhysicalA)), heldTestRefusesAll,
         RemoteInputAdmission::unsupportedKey},
        {"physical release of a held key, all refused", heldTestRelease(RemoteKey::physical(heldTestLeftShift)),
         heldTestRefusesAll, RemoteInputAdmission::unsupportedKey},
        {"physical repeat, all refused", RemoteInputEvent::keyRepeat(RemoteKey::physical(heldTestPhysicalA)),
         heldTestRefusesAll, RemoteInputAdmission::unsupportedKey},
        {"repeat of a letter not held", RemoteInputEvent::keyRepeat(RemoteKey::ascii('b')), heldTestAcceptsAll,
         RemoteInputAdmission::invalidTransition},
        {"repeat of a held shift", RemoteInputEvent::keyRepeat(shift), heldTestAcceptsAll,
         RemoteInputAdmission::invalidTransition},
        {"repeat of a held physical usage 225", RemoteInputEvent::keyRepeat(RemoteKey::physical(heldTestLeftShift)),
         heldTestAcceptsAll, RemoteInputAdmission::invalidTransition},
        {"second press of the primary button", RemoteInputEvent::button(RemotePointerButton::primary, true, {2, 2}),
         heldTestAcceptsAll, RemoteInputAdmission::invalidTransition},
        {"release of the middle button, not held", RemoteInputEvent::button(RemotePointerButton::middle, false, {2, 2}),
         heldTestAcceptsAll, RemoteInputAdmission::invalidTransition},
        {"release-all, which is reset's", RemoteInputEvent::releaseAll(), heldTestAcceptsAll,
         RemoteInputAdmission::invalidTransition},
    };
    // One constant state serves all the rows, so the order of the rows does not matter.
    const auto held = heldTestBusyState();
    const auto slotsBefore = heldTestSlots(held);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(held.decide(row.event, row.predicate).rejection(), row.refusal);
        // Slots, key count and buttons are checked separately, since a partial change could show
        // in just one of them.
        EXPECT_EQ(heldTestSlots(held), slotsBefore);
        EXPECT_EQ(held.keyCount(), 3u);
        EXPECT_EQ(held.buttons(), 1);
    }
}

// Names the kind of key change a row expects, since the transition holds its change as an optional
// variant that is awkward to write in a table.
enum class HeldTestChange { none, press, release };

TEST(RemoteHeldInput, AdmissionsCarryTheirExactTransition) {
    // The buttons and keyCount are totals after the event, not differences. The releasedSlot is
    // read only for rows that expect a release; the others carry 0 as filler.
    struct Row {
        const char* label;
        RemoteInputEvent event;
        std::optional<RemoteKeyIdentity> key;
        std::uint8_t buttons;
        std::size_t keyCount;
        HeldTestChange change;
        std::size_t releasedSlot;
    };
    const RemoteScrollDelta scroll{0, 2, RemoteScrollUnits::wheelSteps, RemoteScrollMomentumPhase::none};
    // A repeat names its key but changes no slot, so the change is absent while the key is
    // present. Buttons show up in the mask alone: pressing secondary adds 4 to the 1 already held
    // and gives 5, and releasing primary gives 0. Physical A takes a fourth slot although the
    // symbol a is already down.
    const Row rows[] = {
        {"move", RemoteInputEvent::move({9, 9}), std::nullopt, 1, 3, HeldTestChange::none, 0},
        {"scroll", RemoteInputEvent::scroll(scroll, {9, 9}, RemoteScrollPhase::began), std::nullopt, 1, 3,
         HeldTestChange::none, 0},
        {"repeat of the held letter", RemoteInputEvent::keyRepeat(RemoteKey::ascii('a')), heldTestSymbol('a'), 1, 3,
         HeldTestChange::none, 0},
        {"press of another letter", heldTestPress(RemoteKey::ascii('b')), heldTestSymbol('b'), 1, 4,
         HeldTestChange::press, 0},
        {"release of shift", heldTestRelease(RemoteKey::named(RemoteKey::Named::shift)),
         RemoteKeyIdentity::symbol(0xFFE1), 1, 2, HeldTestChange::release, 1},
        {"physical A beside the held symbol a", heldTestPress(RemoteKey::physical(heldTestPhysicalA)),
         RemoteKeyIdentity::physical(heldTestPhysicalA), 1, 4, HeldTestChange::press, 0},
        {"press of the secondary button", RemoteInputEvent::button(RemotePointerButton::secondary, true, {0, 0}),
         std::nullopt, 5, 3, HeldTestChange::none, 0},
        {"release of the primary button", RemoteInputEvent::button(RemotePointerButton::primary, false, {0, 0}),
         std::nullopt, 0, 3, HeldTestChange::none, 0},
    };
    // The transitions are inspected but not applied, so each row starts from three keys and mask
    // 1.
    const auto held = heldTestBusyState();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto decision = held.decide(row.event, heldTestAcceptsAll);
        ASSERT_NE(decision.transition(), nullptr);
        const auto& transition = *decision.transition();
        EXPECT_EQ(transition.key, row.key);
        EXPECT_EQ(transition.buttons, row.buttons);
        EXPECT_EQ(transition.keyCount, row.keyCount);
        // The outer optional tells whether the slots change at all, and the variant inside tells
        // how. It has to be checked for presence before its value is read.
        switch (row.change) {
        case HeldTestChange::none: EXPECT_FALSE(transition.change.has_value()); break;
        case HeldTestChange::press:
            ASSERT_TRUE(transition.change.has_value());
            EXPECT_TRUE(std::holds_alternative<Held::KeyChange::Press>(transition.change->value));
            break;
        case HeldTestChange::release: {
            ASSERT_TRUE(transition.change.has_value());
            const auto* release = std::get_if<Held::KeyChange::Release>(&transition.change->value);
            ASSERT_NE(release, nullptr);
            // The symbol shift was pressed second, so the slot is 1.
            EXPECT_EQ(release->index, row.releasedSlot);
            break;
        }
        }
    }
}

TEST(RemoteHeldInput, APhysicalKeyIsReleasedUnderAnotherUsageWithTheSameKeyCode) {
    Held held;
    heldTestPerform(held, heldTestPress(RemoteKey::physical(heldTestPhysicalA)));
    // Shares the two middle values with physical A but differs in the first and the last, so
    // comparing the whole key would not find the held one.
    const RemotePhysicalKey sameKeyOtherUsage{5, 0, 40, 0x62};

    const auto decision = held.decide(heldTestRelease(RemoteKey::physical(sameKeyOtherUsage)), heldTestAcceptsAll);
    ASSERT_NE(decision.transition(), nullptr);
    ASSERT_TRUE(decision.transition()->key.has_value());
    // The transition carries what was stored at the press.
    const auto* released = std::get_if<RemotePhysicalKey>(&decision.transition()->key->value);
    ASSERT_NE(released, nullptr);
    // Whoever sends the release therefore names the key that went down, not the one the release
    // event described.
    EXPECT_EQ(*released, heldTestPhysicalA);

    // The slot is cleared although the event's key and the stored key are not equal.
    held.apply(*decision.transition());
    EXPECT_TRUE(held.isEmpty());
}

// Symbols and physical keys are separate kinds of identity, so releasing one leaves the other down
// even if both stand for the letter a.
TEST(RemoteHeldInput, OneCharacterAsSymbolAndAsPhysicalKeyTakesTwoSlots) {
    Held held;
    heldTestPerform(held, heldTestPress(RemoteKey::ascii('a')));
    heldTestPerform(held, heldTestPress(RemoteKey::physical(heldTestPhysicalA)));
    EXPECT_EQ(held.keyCount(), 2u);
    EXPECT_EQ(held.index(RemoteKeyIdentity::symbol(0x61)), 0u);
    EXPECT_EQ(held.index(RemoteKeyIdentity::physical(heldTestPhysicalA)), 1u);
}

TEST(RemoteHeldInput, CountsKeysAndButtonsAsHeld) {
    Held held;
    EXPECT_TRUE(held.isEmpty());
    EXPECT_EQ(held.heldCount(), 0u);

    // A button alone makes the state non-empty, though it takes no key slot.
    heldTestPerform(held, RemoteInputEvent::button(RemotePointerButton::primary, true, {0, 0}));
    EXPECT_FALSE(held.isEmpty());
    EXPECT_EQ(held.heldCount(), 1u);

    heldTestPerform(held, heldTestPress(RemoteKey::ascii('a')));
    const auto third = held.decide(heldTestPress(RemoteKey::ascii('b')), heldTestAcceptsAll);
    ASSERT_NE(third.transition(), nullptr);
    // The transition counts ahead: two keys and one button make 3, while the state itself still
    // holds 2 until apply.
    EXPECT_EQ(third.transition()->heldCount(), 3u);
    held.apply(*third.transition());
    EXPECT_EQ(held.heldCount(), 3u);

    heldTestPerform(held, RemoteInputEvent::button(RemotePointerButton::primary, false, {0, 0}));
    EXPECT_FALSE(held.isEmpty());  // keys alone
    EXPECT_EQ(held.heldCount(), 2u);

    // Reset is the way to let go of everything at once; decide refuses the release-all event.
    held.reset();
    EXPECT_TRUE(held.isEmpty());
    EXPECT_EQ(held.key(0), std::nullopt);
}

TEST(RemoteHeldInput, ATransitionAppliedTwiceChangesNothingTheSecondTime) {
    Held held;
    heldTestPerform(held, heldTestPress(RemoteKey::ascii('a')));
    heldTestPerform(held, heldTestPress(RemoteKey::ascii('b')));
    // Both decisions are made while a and b are held. The first apply makes the other one stale.
    const auto press = held.decide(heldTestPress(RemoteKey::ascii('c')), heldTestAcceptsAll);
    const auto release = held.decide(heldTestRelease(RemoteKey::ascii('b')), heldTestAcceptsAll);
    ASSERT_NE(press.transition(), nullptr);
    ASSERT_NE(release.transition(), nullptr);

    held.apply(*release.transition());
    // Slot 1 was emptied by the first apply. Removing by index again must not take a away or bring
    // the count below 1.
    held.apply(*release.transition());  // decided on the state before
    // This press was decided with two keys held and now finds one, so c does not enter. After any
    // change of state an event has to be decided anew.
    held.apply(*press.transition());    // likewise
    EXPECT_EQ(held.keyCount(), 1u);
    EXPECT_EQ(held.key(0), heldTestSymbol('a'));
    EXPECT_EQ(held.key(1), std::nullopt);
}

}  // namespace
}  // namespace vantely
