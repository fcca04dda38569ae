// The measuring end of bench/mapping-journal.sh: `begin` then `finish` of one
// record on a mapping journal over a file store that holds 16 records,
// beside a baseline that writes the same two files by hand with the same
// steps (a temporary file written and synced, renamed over the target, the
// folder synced), in the same folder; rounds alternate. Prints one line per
// round: the journal's microseconds and the baseline's.
//   mapping_journal_benchmark FOLDER [ROUNDS]

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "PortMappingEngine/FileJournalStore.hpp"
#include "PortMappingEngine/JournalFile.hpp"
#include "PortMappingEngine/MappingJournal.hpp"

namespace {

using namespace vantely;
namespace asio = runtime::asio;

/// Runs one journal operation from this thread, as an adapter awaits it.
template <class T>
T awaitJournal(asio::awaitable<T> operation) {
    asio::io_context context;
    auto result = asio::co_spawn(context, std::move(operation), asio::use_future);
    context.run();
    return result.get();
}

/// A PCP record, as most of a real journal's are, made `second` seconds in.
JournalRecord journalRecordAt(std::uint32_t second) {
    OwnershipDomain domain{*InternetAddress::parse("192.168.1.1"), "eth0", *InternetAddress::parse("192.168.1.20"),
                           TransportProtocol::udp, static_cast<std::uint16_t>(40000 + second)};
    auto record =
        JournalRecord::intended(UUID::random(), MappingID(second), NetworkFingerprint{"192.168.1.1|eth0|192.168.1.20"},
                                domain, ProviderOwnership::pcp(PCPVersion::v2, PCPNonce::random()), domain.internalPort,
                                7200, NetworkGeneration(1), JournalDate{787000000.0 + second});
    record.state = JournalRecord::State::installed;
    record.granted = JournalRecord::Granted{domain.internalPort, 7200};
    return record;
}

long long microsecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

/// The baseline's save: the journal's system calls on the same bytes.
void writeByHand(int folder, const std::string& bytes) {
    const char* temporary = ".baseline.json.tmp";
    int file = ::openat(folder, temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0 || ::write(file, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::fsync(file) != 0 || ::renameat(folder, temporary, folder, "baseline.json") != 0 || ::fsync(folder) != 0) {
        std::perror("baseline");
        std::exit(1);
    }
    ::close(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mapping_journal_benchmark FOLDER [ROUNDS]\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 200;
    MappingJournal journal(std::make_unique<FileJournalStore>(folder / "journal.json", true));
    for (std::uint32_t second = 0; second < 16; ++second) awaitJournal(journal.begin(journalRecordAt(second)));
    const auto held = awaitJournal(journal.allRecords());
    // One extra record, begun and finished every round: the baseline writes
    // exactly the journal's two files.
    const auto extra = journalRecordAt(16);
    auto withExtra = held;
    withExtra.push_back(extra);
    const std::string bytes17 = encodeJournalFile(withExtra), bytes16 = encodeJournalFile(held);
    const int folderFD = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int round = 0; round < rounds; ++round) {
        auto started = std::chrono::steady_clock::now();
        awaitJournal(journal.begin(extra));
        awaitJournal(journal.finish(extra.operation));
        const long long ours = microsecondsSince(started);
        started = std::chrono::steady_clock::now();
        writeByHand(folderFD, bytes17);
        writeByHand(folderFD, bytes16);
        std::printf("%lld %lld\n", ours, microsecondsSince(started));
    }
    ::close(folderFD);
    return 0;
}
