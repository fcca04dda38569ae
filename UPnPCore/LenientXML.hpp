#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/Enumeration.hpp"

// Reads the XML that routers send (descriptions, SOAP responses) into a small
// element tree: local names (namespace prefixes dropped), nesting, and each
// element's own character data with entity references resolved. Syntax is
// never refused: missing or stray end tags, a stray "<", undeclared prefixes
// and invalid UTF-8 are each handled in one fixed way. Only the size limits
// fail a document. The scan is one iterative pass; nothing recurses deeper
// than the depth limit allows.

namespace vantely {

struct XMLLimits {
    std::int64_t maximumBytes = 0;
    std::int64_t maximumDepth = 0;
    std::int64_t maximumElements = 0;
    std::int64_t maximumTextBytes = 0;

    /// What the gateway client reads every router document under.
    static constexpr XMLLimits gateway() { return {262144, 32, 4096, 16384}; }

    bool operator==(const XMLLimits&) const = default;
};

VANTELY_ENUM(XMLScanError, tooLarge, tooDeep, tooManyElements, textTooLong)

using XMLScanFailure = Failure<XMLScanError>;

namespace LenientXML {

struct Element {
    std::string name;
    std::vector<Element> children;
    std::string text;

    /// The first direct child named exactly `name`, or null.
    const Element* child(std::string_view name) const;
    /// The first element below this one named exactly `name`, depth first in
    /// document order, or null.
    const Element* descendant(std::string_view name) const;
    /// The last element below this one named exactly `name`, in the same order, or null.
    const Element* lastDescendant(std::string_view name) const;
    /// Every element below this one, each before its children.
    std::vector<const Element*> descendants() const;
    /// Every element below this one without children, in document order.
    std::vector<const Element*> leafDescendants() const;
    /// `text` without TAB, LF, CR and space at both ends.
    std::string trimmedText() const;

    bool operator==(const Element&) const = default;
};

/// The document element: empty name and text, the top-level elements as its
/// children. Throws XMLScanFailure when the document exceeds a limit.
Element parse(ByteView document, const XMLLimits& limits);

}  // namespace LenientXML
}  // namespace vantely
