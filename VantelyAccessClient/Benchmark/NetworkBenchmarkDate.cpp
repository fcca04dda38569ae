/*
 * Converts benchmark dates between whole seconds since 1970 and fixed-width UTC text. Encoding
 * breaks the seconds into calendar fields and refuses years that four digits cannot hold. Decoding
 * checks the shape first, then the calendar, by converting the fields to seconds and seeing
 * whether they come back unchanged.
 */
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkDate.hpp"

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Runtime/WallClock.hpp"

namespace vantely {

NetworkBenchmarkDate NetworkBenchmarkDate::now() { return {runtime::wallSeconds()}; }

}  // namespace vantely

namespace vantely::coding {

namespace {

/// "YYYY-MM-DDTHH:MM:SSZ": the separators by position, digits everywhere else.
constexpr std::string_view benchmarkDatePattern = "0000-00-00T00:00:00Z";

[[noreturn]] void refuseBenchmarkDate(const JSON& json) {
    throw DecodingError(DecodingErrorKind::dataCorrupted,
                        "Expected date string to be ISO8601-formatted, found " + json.dump() + ".");
}

// Relies on the caller having checked that the range holds digits: "09" gives 0 * 10 + 9 = 9.
int benchmarkDateDigits(std::string_view text, std::size_t offset, std::size_t count) {
    int value = 0;
    for (std::size_t i = offset; i < offset + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

}  // namespace

JSON Codec<NetworkBenchmarkDate>::encode(const NetworkBenchmarkDate& date) {
    const auto seconds = static_cast<std::time_t>(date.secondsSince1970);
    std::tm utc{};
    // tm_year counts from 1900, so -1900 is year 0 and 8099 is year 9999. The second 253402300800,
    // the start of year 10000, is refused; gmtime_r returns null when the year does not fit its
    // field.
    if (gmtime_r(&seconds, &utc) == nullptr || utc.tm_year < -1900 || utc.tm_year > 9999 - 1900)
        throw EncodingError("A date outside the years 0 to 9999 cannot be encoded.");
    // Room for any int the compiler cannot rule out; gmtime_r's fields fill
    // the pattern exactly.
    char text[80];
    // Months count from 0 in std::tm: second 0 has tm_year 70 and tm_mon 0 and becomes
    // "1970-01-01T00:00:00Z".
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    return std::string(text);
}

NetworkBenchmarkDate Codec<NetworkBenchmarkDate>::decode(const JSON& json) {
    if (!json.is_string()) throwTypeMismatch("a date string", json);
    const std::string_view text = json.get_ref<const std::string&>();
    // Must come before the loop, which indexes the pattern by the text's positions.
    if (text.size() != benchmarkDatePattern.size()) refuseBenchmarkDate(json);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digitExpected = benchmarkDatePattern[i] == '0';
        const bool digit = text[i] >= '0' && text[i] <= '9';
        // A '0' in the pattern accepts any digit; other positions need the very same character, so
        // a lower-case "z", an offset or a fraction is refused.
        if (digitExpected ? !digit : text[i] != benchmarkDatePattern[i]) refuseBenchmarkDate(json);
    }
    std::tm utc{};
    utc.tm_year = benchmarkDateDigits(text, 0, 4) - 1900;
    utc.tm_mon = benchmarkDateDigits(text, 5, 2) - 1;
    utc.tm_mday = benchmarkDateDigits(text, 8, 2);
    utc.tm_hour = benchmarkDateDigits(text, 11, 2);
    utc.tm_min = benchmarkDateDigits(text, 14, 2);
    utc.tm_sec = benchmarkDateDigits(text, 17, 2);
    // timegm normalises what is out of range (a 31st of April, a 60th
    // second); such a text names no instant of its own and is refused.
    std::tm normalised = utc;
    // timegm rewrites its argument, hence the copy. Its result is not tested for -1, which is also
    // the proper value of 1969-12-31T23:59:59Z.
    const std::time_t seconds = timegm(&normalised);
    // "2025-02-29" comes back as 1 March, tm_mon 2 instead of 1, and hour 24 comes back as hour 0
    // of the next day; both differ from what was read.
    if (normalised.tm_year != utc.tm_year || normalised.tm_mon != utc.tm_mon || normalised.tm_mday != utc.tm_mday ||
        normalised.tm_hour != utc.tm_hour || normalised.tm_min != utc.tm_min || normalised.tm_sec != utc.tm_sec)
        refuseBenchmarkDate(json);
    return {static_cast<std::int64_t>(seconds)};
}

}  // namespace vantely::coding
