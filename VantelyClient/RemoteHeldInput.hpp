#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

#include "VantelyClient/RemoteInputAdmission.hpp"
#include "VantelyClient/RemoteKeyIdentity.hpp"
#include "VantelyClient/RemotePhysicalKey.hpp"

namespace vantely {

class RemoteInputEvent;

/// What the viewer holds down on the host: up to 16 keys, in the order they
/// were pressed, and the pointer buttons. It decides for each event whether
/// it may be sent, so the host never gets a key stuck, a release for a key
/// that is not down, or more keys than it tracks. Deciding is pure; the
/// sink sends an admitted event and then applies its transition. A fixed
/// value: it allocates nothing.
class RemoteHeldInput {
public:
    static constexpr std::size_t slotCount = 16;

    /// What happens to the key slots.
    struct KeyChange {
        /// The key in that slot is let go; later keys move down one slot.
        struct Release {
            std::size_t index = 0;
        };
        /// The key is added after the held ones.
        struct Press {};
        std::variant<Release, Press> value;
    };

    /// The state an admitted event leads to.
    struct Transition {
        /// The key concerned; absent for pointer events.
        std::optional<RemoteKeyIdentity> key;
        /// The held buttons after the event (raw values of RemotePointerButton).
        std::uint8_t buttons = 0;
        std::size_t keyCount = 0;
        /// Absent when the slots stay as they are.
        std::optional<KeyChange> change;

        std::size_t heldCount() const;
    };

    /// Admitted with its transition, or refused with the sink's verdict.
    struct Decision {
        std::variant<Transition, RemoteInputAdmission> value;

        /// The transition of an admitted event; null when refused.
        const Transition* transition() const { return std::get_if<Transition>(&value); }
        /// The verdict on a refused event.
        std::optional<RemoteInputAdmission> rejection() const;
    };

    /// Whether the host may be sent a physical key at all.
    using PhysicalKeyPredicate = std::function<bool(const RemotePhysicalKey&)>;

    /// Nothing held.
    RemoteHeldInput() = default;
    void reset();

    /// The decision on a move, button, key or key-repeat event; the state
    /// does not change. Refusals, in the order they are checked:
    /// unsupportedKey for a key without a keysym or a physical key the
    /// predicate refuses; invalidTransition for pressing what is held,
    /// releasing what is not, or repeating a key that is not held or cannot
    /// repeat; backpressured for a new key while 16 are held. A scroll holds
    /// nothing and is admitted without change; release-all is the caller's
    /// `reset()` and is refused here as invalidTransition.
    Decision decide(const RemoteInputEvent& event, const PhysicalKeyPredicate& isSupported) const;

    /// Makes a transition that `decide` gave on this very state the state.
    /// A transition that does not fit the slots (decided on another state)
    /// changes nothing.
    void apply(const Transition& transition);

    /// The first slot holding a key equal to `identity`.
    std::optional<std::size_t> index(const RemoteKeyIdentity& identity) const;
    /// The key in a slot; nothing for a slot at or above keyCount.
    std::optional<RemoteKeyIdentity> key(std::size_t slot) const;

    std::size_t keyCount() const { return keyCount_; }
    /// Raw values of the held RemotePointerButtons.
    std::uint8_t buttons() const { return buttons_; }
    bool isEmpty() const { return keyCount_ == 0 && buttons_ == 0; }
    /// Held keys plus held buttons.
    std::size_t heldCount() const;

private:
    Decision decideButton(std::uint8_t button, bool pressed) const;
    Decision decideKey(const RemoteKeyIdentity& identity, bool pressed) const;
    Decision decideRepeat(const RemoteKeyIdentity& identity) const;

    std::array<std::optional<RemoteKeyIdentity>, slotCount> keys_{};
    std::size_t keyCount_ = 0;
    std::uint8_t buttons_ = 0;
};

}  // namespace vantely
