/*
 * Wraps a status and a text as the UTF-8 plain-text reply answerCommand uses for 400 and 413.
 */
#include "AccessService/Pairing/JSONCommandRoute.hpp"

namespace vantely::service {

ServiceResponse plainResponse(unsigned status, std::string text) {
    return ServiceResponse{status, "text/plain; charset=utf-8", bytesOf(text)};
}

}  // namespace vantely::service
