#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "PortMappingEngine/JournalError.hpp"
#include "PortMappingEngine/JournalRecord.hpp"

#include "tests/PortMappingCore/AddressTesting.hpp"

// Records for the journal's tests: a fixed one of each kind, and generated
// ones that reach every field's range.

namespace vantely::testing {

/// The error `operation` failed with, or nothing when it succeeded.
inline std::optional<JournalError> journalErrorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const JournalFailure& failure) {
        return failure.error();
    }
    return std::nullopt;
}

/// 192.168.1.20:40001 via 192.168.1.1%en0, tcp.
inline OwnershipDomain journalDomain() {
    return {parsedAddress("192.168.1.1"), "en0", parsedAddress("192.168.1.20"), TransportProtocol::tcp, 40001};
}

/// The operation whose text is 8 hexadecimal digits of `prefix` and then zeros, so
/// that tests name the journal order by the text.
inline UUID journalOperation(std::uint32_t prefix) {
    UUID::Storage bytes{};
    for (int index = 0; index < 4; ++index) bytes[index] = static_cast<std::uint8_t>(prefix >> (24 - 8 * index));
    return UUID(bytes);
}

/// An intended record of the system provider made at `createdAt`.
inline JournalRecord intendedJournalRecord(UUID operation, double createdAt, OwnershipDomain domain = journalDomain()) {
    return JournalRecord::intended(operation, MappingID(7), NetworkFingerprint{"192.168.1.1|en0|192.168.1.20"},
                                   std::move(domain), ProviderOwnership{ProviderOwnership::SystemDNSSD{}}, 40001, 1800,
                                   NetworkGeneration(3), JournalDate{createdAt});
}

/// The installed record of the system provider whose file form
/// exampleJournalRecordText is.
inline JournalRecord exampleJournalRecord() {
    auto record = intendedJournalRecord(*UUID::parse("3F2A9C1E-7B4D-4E8A-9C61-2D5F0B7A1E34"), 787000000.25);
    record.state = JournalRecord::State::installed;
    record.granted = JournalRecord::Granted{40001, 1800};
    record.updatedAt = JournalDate{787000001.5};
    return record;
}

inline const std::string exampleJournalRecordText =
    R"({"createdAt":787000000.25,"domain":{"interfaceName":"en0","internalAddress":"192.168.1.20",)"
    R"("internalPort":40001,"router":"192.168.1.1","transport":6},)"
    R"("fingerprint":{"value":"192.168.1.1|en0|192.168.1.20"},"generation":3,)"
    R"("granted":{"externalPort":40001,"lifetime":1800},"mapping":7,)"
    R"("operation":"3F2A9C1E-7B4D-4E8A-9C61-2D5F0B7A1E34","ownership":{"systemDNSSD":{}},)"
    R"("requestedExternalPort":40001,"requestedLifetime":1800,"state":"installed","updatedAt":787000001.5})";

/// Records drawn from every field's range, one seed one sequence: both
/// address families, every ownership case (PCP of version 1 or 2, which
/// the file accepts), every state, grants and bounds present or not, and
/// texts with escapes and characters beyond ASCII.
class JournalRecordGenerator {
public:
    explicit JournalRecordGenerator(std::uint64_t seed) : random_(seed) {}

    JournalRecord next() {
        UUID::Storage operation{};
        for (auto& byte : operation) byte = static_cast<std::uint8_t>(random_());
        OwnershipDomain domain{address(), text(), address(),
                               below(2) == 0 ? TransportProtocol::tcp : TransportProtocol::udp,
                               static_cast<std::uint16_t>(random_())};
        JournalRecord record{UUID(operation),
                             MappingID(random_()),
                             NetworkFingerprint{text()},
                             std::move(domain),
                             ownership(),
                             static_cast<std::uint16_t>(random_()),
                             static_cast<std::uint32_t>(random_()),
                             NetworkGeneration(random_()),
                             date(),
                             allCases<JournalRecord::State>()[below(4)],
                             std::nullopt,
                             std::nullopt,
                             date()};
        if (below(2) == 0)
            record.granted =
                JournalRecord::Granted{static_cast<std::uint16_t>(random_()), static_cast<std::uint32_t>(random_())};
        if (below(2) == 0) record.expiryBound = date();
        return record;
    }

    std::vector<JournalRecord> next(std::size_t count) {
        std::vector<JournalRecord> records;
        for (std::size_t index = 0; index < count; ++index) records.push_back(next());
        return records;
    }

private:
    std::uint64_t below(std::uint64_t bound) { return random_() % bound; }

    InternetAddress address() {
        std::uint8_t bytes[16];
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random_());
        return below(2) == 0 ? *InternetAddress::fromIPv4Bytes(ByteView(bytes, 4))
                             : *InternetAddress::fromIPv6Bytes(ByteView(bytes, 16));
    }

    std::string text() {
        static constexpr const char* fragments[] = {"en0", "é", "\"", "\\", "/", "\n", "\x01", "日本", " ", "|"};
        std::string text;
        for (auto count = below(6); count > 0; --count) text += fragments[below(std::size(fragments))];
        return text;
    }

    /// Whole seconds, fractions, and dates before 1970 and before 2001.
    JournalDate date() {
        if (below(4) == 0) return JournalDate{static_cast<double>(static_cast<std::int32_t>(random_()))};
        return JournalDate{std::uniform_real_distribution<double>(-2e9, 2e9)(random_)};
    }

    ProviderOwnership ownership() {
        UPnPDeviceIdentity device{"uuid:" + text(), "http://192.168.1.1:5000/ctl" + text(),
                                  "urn:schemas-upnp-org:service:WANIPConnection:2"};
        switch (below(5)) {
        case 0:
            return {ProviderOwnership::PCP{static_cast<std::uint8_t>(1 + below(2)), random_(),
                                           static_cast<std::uint32_t>(random_())}};
        case 1: return {ProviderOwnership::NATPMP{}};
        case 2: return {ProviderOwnership::UPnPPortMapping{device, static_cast<std::uint16_t>(random_()), text()}};
        case 3: return {ProviderOwnership::UPnPPinhole{device, static_cast<std::uint16_t>(random_())}};
        default: return {ProviderOwnership::SystemDNSSD{}};
        }
    }

    std::mt19937_64 random_;
};

}  // namespace vantely::testing
