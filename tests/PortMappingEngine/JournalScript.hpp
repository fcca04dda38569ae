#pragma once

#include <functional>
#include <vector>

#include "PortMappingEngine/MappingJournal.hpp"

#include "tests/PortMappingEngine/JournalTesting.hpp"

// The script of journal operations that the crash tests run through real
// saves, in the script runner and, for the states it should leave, over a
// store in memory. Every step saves exactly once.

namespace vantely::testing {

using JournalScriptStep = std::function<runtime::asio::awaitable<void>(MappingJournal&)>;

inline std::vector<JournalScriptStep> journalScript() {
    auto pcp = intendedJournalRecord(journalOperation(0xA0000001), 100);
    pcp.ownership = ProviderOwnership::pcp(PCPVersion::v2, PCPNonce{0x0123456789abcdefull, 0x89abcdefu});
    auto upnp = intendedJournalRecord(journalOperation(0xB0000002), 101);
    upnp.ownership = {ProviderOwnership::UPnPPortMapping{{"uuid:gateway", "/ctl", "urn:service"}, 40001, "marker"}};
    auto granted = pcp;
    granted.state = JournalRecord::State::installed;
    granted.ownership = {ProviderOwnership::NATPMP{}};
    granted.granted = JournalRecord::Granted{40001, 7200};
    granted.updatedAt = JournalDate{102.5};
    return {
        [=](MappingJournal& journal) { return journal.begin(pcp); },
        [=](MappingJournal& journal) { return journal.begin(upnp); },
        [=](MappingJournal& journal) { return journal.update(granted); },
        [=](MappingJournal& journal) {
            return journal.refresh(pcp.operation, JournalRecord::Granted{40001, 3600}, JournalDate{103.25});
        },
        [=](MappingJournal& journal) -> runtime::asio::awaitable<void> {
            co_await journal.beginCleanup(upnp.operation, JournalDate{3700});
        },
        [=](MappingJournal& journal) { return journal.finish(upnp.operation); },
        [=](MappingJournal& journal) { return journal.finish(pcp.operation); },
    };
}

/// Applies steps [first, first + count) of the script (clipped to its end).
inline runtime::asio::awaitable<void> applyJournalScript(MappingJournal& journal, std::size_t first,
                                                         std::size_t count) {
    auto script = journalScript();
    for (std::size_t step = first; step < script.size() && step - first < count; ++step) co_await script[step](journal);
}

}  // namespace vantely::testing
