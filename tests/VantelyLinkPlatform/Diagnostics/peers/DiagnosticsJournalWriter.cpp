// A process that appends to a diagnostics journal until it is killed, for the
// tests of what a killed writer, or one rotating beside an export, leaves:
//   diagnostics_journal_writer FOLDER ROLE FILE_BYTES FILES_PER_ROLE
// prints "run UUID" once, then writes records of every kind for ever in
// batches, waiting for each to be written so that none is dropped, and
// prints "written N" after the Nth. Its worker snapshots count up in their
// intent revision from 1, so a reader can tell a record seen twice or missed.

#include <cstdint>
#include <iostream>
#include <string>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticsJournal.hpp"
#include "tests/VantelyLinkPlatform/Diagnostics/JournalTesting.hpp"
#include "tests/support/Await.hpp"

int main(int argc, char** argv) {
    using namespace vantely;
    if (argc != 5) {
        std::cerr << "usage: diagnostics_journal_writer FOLDER ROLE FILE_BYTES FILES_PER_ROLE\n";
        return 2;
    }
    auto role = caseNamed<DiagnosticsJournalRole>(argv[2]);
    if (!role) {
        std::cerr << "ROLE is app or worker\n";
        return 2;
    }
    const DiagnosticsJournalLimits limits{std::stoll(argv[3]), std::stoll(argv[4]), 512};
    auto journal = LinkDiagnosticsJournal::create(*role, argv[1], limits);
    std::cout << "run " << journal->run().uppercaseText() << std::endl;
    constexpr int batch = 16;
    auto snapshot = vantely::testing::journalWorkerSnapshot();
    snapshot.intentRevision = 0;
    for (std::uint64_t written = 1;; ++written) {
        for (int i = 0; i < batch; ++i) {
            // Not record(): that would also send every event to the system log.
            journal->append({DiagnosticsJournalDetail::Event{vantely::testing::journalEvent()}});
            ++snapshot.intentRevision;
            journal->recordWorker(snapshot);
            journal->recordNetwork(vantely::testing::journalNetworkSnapshot());
        }
        vantely::testing::awaitOn(traversalExecutor(), journal->flush());
        std::cout << "written " << written << std::endl;
    }
}
