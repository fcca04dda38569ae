#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "Platform/Coding/FieldList.hpp"

namespace vantely {

/// One artwork file of a catalogued cursor, drawn for one display scale.
struct LocalCursorCatalogRepresentation {
    /// File name, extension included, in the catalog's resource folder.
    std::string file;
    /// The pixel size the decoded file must have; any other is refused.
    std::int64_t width = 0;
    std::int64_t height = 0;
    /// The display scale the file is drawn for (1 standard, 2 double density).
    double scale = 0;

    friend bool operator==(const LocalCursorCatalogRepresentation&, const LocalCursorCatalogRepresentation&) = default;

    static constexpr auto codingFields() {
        using R = LocalCursorCatalogRepresentation;
        return std::tuple{coding::field("file", &R::file), coding::field("width", &R::width),
                          coding::field("height", &R::height), coding::field("scale", &R::scale)};
    }
};

}  // namespace vantely
