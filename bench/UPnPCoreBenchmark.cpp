// Whether the router readers stay linear in their input: the response parser
// fed a response with a 16 KiB head and a 256 KiB chunked body one byte at a
// time, and the XML reader given a 256 KiB description, each beside an input
// of a quarter the size in the same run. Prints the medians and the ratio of
// each pair (target: at most 5, where 4 is linear):
//   upnp_core_benchmark [ROUNDS]          (bench/upnp-core.sh builds and runs it)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "UPnPCore/HTTPResponseParser.hpp"
#include "UPnPCore/LenientXML.hpp"

namespace vantely {
namespace {

using Stopwatch = std::chrono::steady_clock;

constexpr int defaultRounds = 15;
constexpr double targetRatio = 5.0;
constexpr std::size_t chunkSize = 4096;

/// A head of `headBytes` bytes (padded with one long field) and a chunked body of `bodyBytes`.
std::string chunkedResponse(std::size_t headBytes, std::size_t bodyBytes) {
    std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Padding: ";
    head += std::string(headBytes - head.size() - 4, 'p') + "\r\n\r\n";
    std::string body;
    char sizeLine[16];
    std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", chunkSize);
    for (std::size_t sent = 0; sent < bodyBytes; sent += chunkSize) body += sizeLine + std::string(chunkSize, 'b') + "\r\n";
    return head + body + "0\r\n\r\n";
}

/// A description of about `bytes` bytes: services of 320 bytes and four elements each.
std::string description(std::size_t bytes) {
    std::string document = "<?xml version=\"1.0\"?><root><device><serviceList>";
    std::string closing = "</serviceList></device></root>";
    std::string service = "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
                          "<controlURL>/ctl/IPConn</controlURL><serviceId>";
    std::string serviceEnd = "</serviceId></service>";
    service += std::string(320 - service.size() - serviceEnd.size(), 's') + serviceEnd;
    while (document.size() + service.size() + closing.size() <= bytes) document += service;
    return document + closing;
}

void parseByteByByte(const std::string& response) {
    HTTPResponseParser parser(HTTPResponseLimits::gateway());
    auto bytes = viewOf(response);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (parser.consume(bytes.subspan(i, 1))) break;
    if (parser.finish().body.empty()) std::abort();
}

void readDescription(const std::string& document) {
    if (LenientXML::parse(viewOf(document), XMLLimits::gateway()).children.empty()) std::abort();
}

double seconds(const std::function<void()>& work) {
    auto start = Stopwatch::now();
    work();
    return std::chrono::duration<double>(Stopwatch::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// Rounds alternate between the full and the quarter input; the ratio of their medians.
bool comparePair(const char* label, int rounds, const std::function<void()>& full, const std::function<void()>& quarter) {
    std::vector<double> fullTimes, quarterTimes;
    for (int round = 0; round < rounds; ++round) {
        fullTimes.push_back(seconds(full));
        quarterTimes.push_back(seconds(quarter));
    }
    double ratio = median(fullTimes) / median(quarterTimes);
    std::printf("%s: full %.3f ms, quarter %.3f ms, ratio %.2f (target <= %.1f)\n", label, median(fullTimes) * 1e3,
                median(quarterTimes) * 1e3, ratio, targetRatio);
    return ratio <= targetRatio;
}

}  // namespace
}  // namespace vantely

int main(int argc, char** argv) {
    using namespace vantely;
    int rounds = argc > 1 ? std::atoi(argv[1]) : defaultRounds;
    auto fullResponse = chunkedResponse(16384, 262144);
    auto quarterResponse = chunkedResponse(4096, 65536);
    auto fullDescription = description(262144);
    auto quarterDescription = description(65536);
    bool parserLinear = comparePair("response parser, one byte at a time", rounds,
                                    [&] { parseByteByByte(fullResponse); }, [&] { parseByteByByte(quarterResponse); });
    bool readerLinear = comparePair("XML reader", rounds, [&] { readDescription(fullDescription); },
                                    [&] { readDescription(quarterDescription); });
    return parserLinear && readerLinear ? 0 : 1;
}
