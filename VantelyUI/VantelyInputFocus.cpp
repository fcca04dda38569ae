#include "VantelyUI/VantelyInputFocus.hpp"

namespace vantely {

VantelyInputFocus::VantelyInputFocus(bool requested) { requestedFocus_.set(requested); }

void VantelyInputFocus::requestFocus() { requestedFocus_.set(true); }

void VantelyInputFocus::syncFocus(bool focused) {
    // Observers of the focus itself hear first, so a view sees the field
    // focused before it sees the request settled.
    isFocused_.set(focused);
    requestedFocus_.set(focused);
}

void VantelyInputFocus::resignFocus() {
    // The request goes first, so the field is told to let go of the keyboard
    // before anyone hears it has lost focus.
    requestedFocus_.set(false);
    isFocused_.set(false);
}

}  // namespace vantely
