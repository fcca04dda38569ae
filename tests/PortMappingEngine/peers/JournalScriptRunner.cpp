// Runs steps of the journal script on a journal over a file store, for the
// crash tests, which kill it or fail its calls at chosen system calls:
//
//   journal_script_runner JOURNAL_PATH [FIRST_STEP [STEP_COUNT]]
//
// Every save runs on this one thread, so a tracer counting the thread's
// system calls counts the saves' calls and nothing else. Exit 0 when every
// step succeeded; 1, printing the journal's error, when one failed.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <limits>
#include <string>

#include "PortMappingEngine/FileJournalStore.hpp"

#include "tests/PortMappingEngine/JournalScript.hpp"

int main(int argc, char** argv) {
    using namespace vantely;
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s JOURNAL_PATH [FIRST_STEP [STEP_COUNT]]\n", argv[0]);
        return 2;
    }
    std::size_t first = argc > 2 ? std::stoul(argv[2]) : 0;
    std::size_t count = argc > 3 ? std::stoul(argv[3]) : std::numeric_limits<std::size_t>::max();
    try {
        boost::asio::io_context context;
        MappingJournal journal(std::make_unique<FileJournalStore>(argv[1], true), context.get_executor());
        auto done = boost::asio::co_spawn(context, vantely::testing::applyJournalScript(journal, first, count),
                                          boost::asio::use_future);
        context.run();
        done.get();
    } catch (const JournalFailure& failure) {
        std::printf("%s\n", failure.error().description().c_str());
        return 1;
    }
    return 0;
}
