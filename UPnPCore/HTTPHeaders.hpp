#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// An ordered header list as it arrived: names keep their case and may repeat;
// look-up compares names with ASCII letters folded, nothing else.

namespace vantely {

struct HTTPHeaderField {
    std::string name;
    std::string value;
    bool operator==(const HTTPHeaderField&) const = default;
};

using HTTPHeaderFields = std::vector<HTTPHeaderField>;

class HTTPHeaders {
public:
    HTTPHeaders() = default;
    explicit HTTPHeaders(HTTPHeaderFields fields) : fields_(std::move(fields)) {}

    const HTTPHeaderFields& fields() const { return fields_; }

    /// The value of the first field named `name`.
    std::optional<std::string> operator[](std::string_view name) const;
    /// The values of every field named `name`, in list order.
    std::vector<std::string> values(std::string_view name) const;

    bool operator==(const HTTPHeaders&) const = default;

private:
    HTTPHeaderFields fields_;
};

}  // namespace vantely
