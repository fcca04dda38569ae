#pragma once

#include <concepts>
#include <string_view>

#include "Platform/Coding/FieldList.hpp"

namespace vantely {

/// A signable record: JSON-coded, with one fixed purpose text per type so a
/// signature made for one kind of record never verifies as another.
template <class P>
concept PairingPayload = coding::Record<P> && requires {
    { P::purpose } -> std::convertible_to<std::string_view>;
};

}  // namespace vantely
