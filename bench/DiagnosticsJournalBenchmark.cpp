// The measuring end of bench/diagnostics-journal.sh: what `append` on a
// diagnostics journal costs its callers (admission and building the record;
// the writes run on the blocking-work pool meanwhile), from four threads at
// once, beside a baseline that pushes the same details into a vector behind
// a mutex; rounds alternate. Each round stays under the journal's queue
// bound, so nothing is dropped, and is flushed before the next. Prints one
// line per round: nanoseconds per append, the journal's and the baseline's.
//   diagnostics_journal_benchmark FOLDER [ROUNDS]

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticsJournal.hpp"

namespace {

using namespace vantely;
namespace asio = runtime::asio;
using Detail = DiagnosticsJournalDetail;

constexpr int benchThreads = 4;
/// Appends per thread and round: all threads together stay below the
/// default queue bound (256), so every append is admitted.
constexpr int appendsPerThread = 48;

/// The three kinds of record, with what a busy host's would carry.
std::vector<Detail> benchDetails() {
    AccessDiagnosticEvent event;
    event.attempt = UUID::random();
    event.stage = AccessDiagnosticEvent::Stage::relayTunnel;
    event.outcome = AccessDiagnosticEvent::Outcome::failed;
    event.failure = AccessDiagnosticEvent::Failure::timedOut;
    event.systemErrorCode = 110;
    event.systemErrorDomain = AccessDiagnosticEvent::SystemDomain::posix;
    event.elapsedMilliseconds = 1500;
    event.networkRoute = PeerRouteKind::physical;
    AfterLoginWorkerSnapshot worker;
    worker.phase = AfterLoginWorkerSnapshot::Phase::available;
    worker.desiredEnabled = true;
    worker.intentRevision = 7;
    worker.registrationPolicyRevision = 2;
    LinkConnectivitySnapshot network(
        UUID::random(), 42, true, LinkConnectivitySnapshot::Relay::standingBy,
        LinkConnectivitySnapshot::Mapping::installed,
        {LinkConnectivitySnapshot::Provider::natPMP, LinkConnectivitySnapshot::Provider::upnp}, 2, false, 1, 3, 1, 0,
        false, 1, 2, 0, 12'000.75);
    return {{Detail::Event{event}}, {Detail::Worker{worker}}, {Detail::Network{network}}};
}

/// Runs `append` (index in, no result) `appendsPerThread` times on each of
/// the threads, started together; the mean over threads of nanoseconds per call.
double nanosecondsPerAppend(const std::function<void(int)>& append) {
    std::latch start(benchThreads);
    std::vector<double> perThread(benchThreads);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < benchThreads; ++thread) {
        threads.emplace_back([&, thread] {
            start.arrive_and_wait();
            const auto started = std::chrono::steady_clock::now();
            for (int index = 0; index < appendsPerThread; ++index) append(index);
            const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - started;
            perThread[thread] = elapsed.count() / appendsPerThread;
        });
    }
    for (auto& thread : threads) thread.join();
    double sum = 0;
    for (double value : perThread) sum += value;
    return sum / benchThreads;
}

void flushJournal(LinkDiagnosticsJournal& journal) {
    asio::io_context context;
    auto flushed = asio::co_spawn(context, journal.flush(), asio::use_future);
    context.run();
    flushed.get();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: diagnostics_journal_benchmark FOLDER [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 200;
    auto journal = LinkDiagnosticsJournal::create(DiagnosticsJournalRole::app, std::filesystem::path(argv[1]) / "logs");
    const auto details = benchDetails();
    auto detailAt = [&](int index) -> const Detail& {
        return details[static_cast<std::size_t>(index) % details.size()];
    };

    std::mutex baselineMutex;
    std::vector<Detail> baseline;
    // The folder and first file are made outside the measured rounds.
    journal->append(details.front());
    flushJournal(*journal);
    for (int round = 0; round < rounds; ++round) {
        const double ours = nanosecondsPerAppend([&](int index) { journal->append(detailAt(index)); });
        flushJournal(*journal);
        const double byHand = nanosecondsPerAppend([&](int index) {
            std::lock_guard lock(baselineMutex);
            baseline.push_back(detailAt(index));
        });
        baseline.clear();
        std::printf("%.1f %.1f\n", ours, byHand);
    }
    if (journal->hasFailed()) {
        std::fprintf(stderr, "the journal failed a write\n");
        return 1;
    }
    return 0;
}
