#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The failure codes of the mapping service, sent in failure replies.
VANTELY_ENUM(MappingServiceError, incompatibleVersion, notIntroduced, invalidRequest, journalBusy, journalCorrupt,
             journalUnavailable, unavailable)

using MappingServiceFailure = Failure<MappingServiceError>;

}  // namespace vantely
