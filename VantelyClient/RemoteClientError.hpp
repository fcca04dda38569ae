#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The failures of connecting and of answering a connection challenge;
/// thrown inside `Failure<RemoteClientError>`.
/// - invalidEndpoint: a host-and-port endpoint failed validation.
/// - alreadyActive: a connection is in progress or established.
/// - staleChallenge: the answer names no pending challenge, or another one.
/// - unexpectedResponse: the kind of answer does not fit the challenge.
/// - invalidCredentials: credentials miss the challenge's requirements.
/// - invalidSessionChoice: the chosen session was not offered.
/// - unsupportedSessionPreference: the preference does not fit the mode.
/// - invalidDisplayConfiguration: the virtual displays asked for are not
///   allowed or not valid.
VANTELY_ENUM(RemoteClientError, invalidEndpoint, alreadyActive, staleChallenge, unexpectedResponse, invalidCredentials,
             invalidSessionChoice, unsupportedSessionPreference, invalidDisplayConfiguration)

}  // namespace vantely
