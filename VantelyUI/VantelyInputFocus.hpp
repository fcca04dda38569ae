#pragma once

#include "Platform/Runtime/Observation.hpp"

namespace vantely {

/// The keyboard focus of one input field, shared by reference between the
/// field and its callers: a caller requests focus for the field through it,
/// watches whether the field has focus, and chains fields by handing a
/// field's object to the field before it as its next focus.
///
/// Both flags are observed one by one, and a write of the value a flag
/// already holds notifies nobody. Used on the main thread only.
///
///     idle (false, false) --request--> requested (false, true)
///     requested --syncFocus(true)--> focused (true, true)
///     any --syncFocus(false) or resignFocus()--> idle
class VantelyInputFocus {
public:
    /// Starts idle, then sets `requestedFocus` to `requested`: an object
    /// made with true has its field take focus as soon as it is shown.
    explicit VantelyInputFocus(bool requested = false);

    VantelyInputFocus(const VantelyInputFocus&) = delete;
    VantelyInputFocus& operator=(const VantelyInputFocus&) = delete;

    /// Whether the field has keyboard focus, as it last reported.
    bool isFocused() const { return isFocused_.get(); }
    void setIsFocused(bool value) { isFocused_.set(value); }

    /// Whether keyboard focus is requested for the field.
    bool requestedFocus() const { return requestedFocus_.get(); }
    void setRequestedFocus(bool value) { requestedFocus_.set(value); }

    /// Requests focus; a request while one stands changes nothing.
    void requestFocus();
    /// The field's report of its keyboard focus: sets `isFocused`, then
    /// `requestedFocus`, to `focused`.
    void syncFocus(bool focused);
    /// Takes focus out of the field: clears `requestedFocus`, then
    /// `isFocused`.
    void resignFocus();

private:
    runtime::Observed<bool> isFocused_{false};
    runtime::Observed<bool> requestedFocus_{false};
};

}  // namespace vantely
