/*
 * Looks names up by a scan from the front of the list, so list order decides which duplicate wins;
 * values are returned as copies that outlive the headers object.
 */
#include "UPnPCore/HTTPHeaders.hpp"

#include "UPnPCore/UPnPText.hpp"

namespace vantely {

std::optional<std::string> HTTPHeaders::operator[](std::string_view name) const {
    for (const auto& field : fields_)
        if (asciiCaseInsensitiveEquals(field.name, name)) return field.value;
    return std::nullopt;
}

std::vector<std::string> HTTPHeaders::values(std::string_view name) const {
    std::vector<std::string> found;
    for (const auto& field : fields_)
        if (asciiCaseInsensitiveEquals(field.name, name)) found.push_back(field.value);
    return found;
}

}  // namespace vantely
