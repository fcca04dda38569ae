// The measuring end of bench/relay-sessions.sh.
//
//   relay_sessions_benchmark paced --sessions N --cert PEM --key PEM --ca PEM
//       [--threads N] [--seconds S]
//     hosts the service's relay in this process (its real server, TLS with
//     the given certificate, on the service's default number of loop threads
//     unless --threads says) and grants N sessions, each between two new
//     devices. Both sides of every session join from loopback addresses of
//     their own, as devices on their own machines, each on a thread and loop
//     of its own. Every host sends 64 KiB chunks to its controller under the
//     relay channel's host pacing and the relay's window. After a warm-up,
//     counts what each controller receives for S seconds (2 unless given) and
//     prints, on one line: the goodput of all sessions (bytes/s), what their
//     pacing offered (bytes/s), Jain's fairness index of the sessions'
//     goodputs, and the smallest session's goodput over the largest's.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "CommandLine.hpp"
#include "HostedRelay.hpp"
#include "RelaySide.hpp"
#include "VantelyAccessClient/Relay/RelayChannelPacing.hpp"
#include "VantelyAccessProtocol/RelayFrameLayout.hpp"

namespace vantely::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t chunkBytes = relay_frame::maximumPayloadBytes;
/// Long enough for every session's window to fill and its pacing to settle.
constexpr auto warmUp = std::chrono::milliseconds(500);
/// What a host sends last: a chunk of one byte, which no paced chunk is.
const Bytes endOfRun(1, 0);

/// The gap between two paced chunks of a host.
std::chrono::nanoseconds pacedInterval() {
    return relayPacingInterval(relayPacingRates(RelayChannelPacing::host), chunkBytes);
}

/// The loopback address side `role` of session `index` connects from.
std::string sourceAddress(std::size_t index, RelayRole role) {
    return "127." + std::to_string(role == RelayRole::host ? 1 : 2) + "." + std::to_string(index / 250) + "." +
           std::to_string(index % 250 + 1);
}

/// One granted session with both sides joined, and what its controller has received.
struct PacedSession {
    PacedSession(HostedRelay& relay, std::size_t index, const std::string& authority)
        : host(relay.port(), grant.relayShard, authority, sourceAddress(index, RelayRole::host)),
          controller(relay.port(), grant.relayShard, authority, sourceAddress(index, RelayRole::controller)) {
        relay.grant(grant);
        host.join(grant, RelayRole::host);
        controller.join(grant, RelayRole::controller);
    }

    BenchSession grant;
    RelaySide host;
    RelaySide controller;
    std::atomic<std::uint64_t> received{0};
};

/// Sends paced chunks until `stopping`, then the end of the run. A host the
/// relay held back does not make up for lost time: pacing allows no bursts.
void sendPaced(RelaySide& host, const std::atomic<bool>& stopping) {
    const Bytes chunk(chunkBytes, 0x5a);
    const auto interval = pacedInterval();
    std::size_t outstanding = 0;
    auto next = Clock::now();
    auto send = [&](ByteView payload) {
        if (outstanding == relay_frame::windowChunks) {
            host.receiveAcknowledgement();
            --outstanding;
        }
        host.sendChunk(payload);
        ++outstanding;
    };
    while (!stopping) {
        std::this_thread::sleep_until(next);
        send(chunk);
        next = std::max(next + interval, Clock::now());
    }
    send(endOfRun);
}

void receiveCounting(RelaySide& controller, std::atomic<std::uint64_t>& received) {
    for (;;) {
        ByteView chunk = controller.receiveChunk();
        if (chunk.size() == endOfRun.size()) return;
        received += chunk.size();
    }
}

std::vector<std::uint64_t> receivedCounts(const std::vector<std::unique_ptr<PacedSession>>& sessions) {
    std::vector<std::uint64_t> counts;
    for (const auto& session : sessions) counts.push_back(session->received.load());
    return counts;
}

/// Jain's index of `rates`: 1 when all are equal, 1/n when one takes everything.
double jainIndex(const std::vector<double>& rates) {
    const double sum = std::accumulate(rates.begin(), rates.end(), 0.0);
    const double squares = std::inner_product(rates.begin(), rates.end(), rates.begin(), 0.0);
    return squares == 0 ? 0 : sum * sum / (static_cast<double>(rates.size()) * squares);
}

int run(const std::map<std::string, std::string>& options) {
    const std::size_t count = std::stoul(options.at("--sessions"));
    const double seconds = options.contains("--seconds") ? std::stod(options.at("--seconds")) : 2.0;
    const std::string& authority = options.at("--ca");
    HostedRelay relay(HostedRelay::Certificate{options.at("--cert"), options.at("--key")},
                      HostedRelay::loopThreadsOption(options));
    std::vector<std::unique_ptr<PacedSession>> sessions;
    for (std::size_t index = 0; index < count; ++index)
        sessions.push_back(std::make_unique<PacedSession>(relay, index, authority));

    std::atomic<bool> stopping{false};
    std::vector<std::thread> sides;
    for (auto& session : sessions) {
        sides.emplace_back([&stopping, &session] { sendPaced(session->host, stopping); });
        sides.emplace_back([&session] { receiveCounting(session->controller, session->received); });
    }
    std::this_thread::sleep_for(warmUp);
    const auto before = receivedCounts(sessions);
    const auto started = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto after = receivedCounts(sessions);
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    stopping = true;
    for (auto& side : sides) side.join();
    for (auto& session : sessions) {
        session->host.close();
        session->controller.close();
    }

    std::vector<double> rates;
    for (std::size_t index = 0; index < count; ++index)
        rates.push_back(static_cast<double>(after[index] - before[index]) / elapsed);
    const double total = std::accumulate(rates.begin(), rates.end(), 0.0);
    const double offered =
        static_cast<double>(count * chunkBytes) / std::chrono::duration<double>(pacedInterval()).count();
    const auto [smallest, largest] = std::ranges::minmax(rates);
    std::printf("%.0f %.0f %.4f %.4f\n", total, offered, jainIndex(rates), largest == 0 ? 0 : smallest / largest);
    return 0;
}

}  // namespace
}  // namespace vantely::bench

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) != "paced") {
        std::fprintf(stderr, "usage: %s paced --sessions N --cert PEM --key PEM --ca PEM [--threads N] [--seconds S]\n",
                     argv[0]);
        return 2;
    }
    try {
        return vantely::bench::run(vantely::bench::options(argc, argv));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
    return 1;
}
