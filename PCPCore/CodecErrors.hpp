#pragma once

#include <cstdint>

#include "PCPCore/CaseError.hpp"

namespace vantely {

/// Why a datagram from the router is no answer the client can read. The
/// version byte received, the opcode without its response bit and the option
/// code are the values of the last three cases.
VANTELY_ENUM(RouterResponseErrorCase, empty, truncated, invalidLength, notAResponse, unknownVersion, unknownOpcode,
             malformedOption);

using RouterResponseError = CaseError<RouterResponseErrorCase, std::uint8_t>;
using RouterResponseFailure = DescribedFailure<RouterResponseError>;

/// Why the validating MAP initializer refuses a request; the option code is
/// the value of `repeatedOption`.
VANTELY_ENUM(PCPEncodeErrorCase, repeatedOption, unsendableOption, invalidFilterPrefix, messageTooLong,
             nonceRequiresVersion2);

using PCPEncodeError = CaseError<PCPEncodeErrorCase, std::uint8_t>;
using PCPEncodeFailure = DescribedFailure<PCPEncodeError>;

}  // namespace vantely
