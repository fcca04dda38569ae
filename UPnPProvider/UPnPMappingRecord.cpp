/*
 * Compares an entry reported by a router with the record of an attempted mapping and grades how
 * surely the entry is that mapping.
 */
#include "UPnPProvider/UPnPMappingRecord.hpp"

namespace vantely {
namespace {

/// Without TAB, LF, VT, FF, CR and space at both ends.
std::string_view trimmedDescription(std::string_view text) {
    constexpr std::string_view blanks = "\t\n\v\f\r ";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    // Blanks inside the text stay: " a b " becomes "a b".
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

UPnPEntryCheck UPnPMappingRecord::check(const UPnPActions::PortMappingEntry& entry) const {
    bool clientAndPort = entry.internalAddress() == internalClient && entry.internalPort == internalPort;
    bool description = trimmedDescription(entry.description) == mappingDescription();
    // With both tests passed the entry is owned; a matching description with another internal port
    // is only unprovable. The entry is returned in each case.
    auto kind = clientAndPort && description ? UPnPEntryCheck::Kind::owned
                : clientAndPort || description ? UPnPEntryCheck::Kind::unprovable
                                               : UPnPEntryCheck::Kind::foreign;
    return UPnPEntryCheck{kind, entry, {}};
}

}  // namespace vantely
