#include "VantelyLinkPlatform/Diagnostics/DiagnosticSummarySources.hpp"

#include <fcntl.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <system_error>

#include "Platform/Crypto/SHA256Hasher.hpp"
#include "Platform/Files/DescriptorIO.hpp"
#include "Platform/Files/OwnedDescriptor.hpp"
#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"
#include "VantelyLinkPlatform/Connectivity/TransportTestSettings.hpp"
#include "VantelyLinkPlatform/NativeSharing/LinkBetaConfiguration.hpp"
#include "VantelyLinkPlatform/NativeSharing/NativeScreenSharingProbe.hpp"

namespace vantely {

namespace {

/// A sanitized build of the program is hundreds of megabytes: it is hashed
/// a piece at a time, never held whole.
constexpr std::size_t summarySourcesDigestPiece = 1 << 20;

/// The executable that serves guests: the consent front runs inside this
/// program, so its own image is what qualification judges.
constexpr const char* summarySourcesGuestServerExecutable = "/proc/self/exe";

std::optional<utsname> summarySourcesKernel() {
    utsname kernel{};
    if (::uname(&kernel) != 0) return std::nullopt;
    return kernel;
}

}  // namespace

std::array<std::int64_t, 3> DiagnosticSummarySources::systemVersionOfRelease(std::string_view release) {
    std::array<std::int64_t, 3> numbers{};
    const char* cursor = release.data();
    const char* end = release.data() + release.size();
    for (auto& number : numbers) {
        // from_chars would take a sign; a release's numbers have none.
        if (cursor == end || !std::isdigit(static_cast<unsigned char>(*cursor))) break;
        auto [next, error] = std::from_chars(cursor, end, number);
        if (error != std::errc{}) {
            number = 0;
            break;
        }
        cursor = next;
        if (cursor == end || *cursor != '.') break;
        ++cursor;
    }
    return numbers;
}

std::optional<std::string> DiagnosticSummarySources::fileDigest(const std::filesystem::path& file) {
    files::OwnedDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!descriptor.isOpen()) return std::nullopt;
    crypto::SHA256Hasher hasher;
    try {
        for (;;) {
            const Bytes piece = files::readUpTo(descriptor.get(), summarySourcesDigestPiece);
            if (piece.empty()) break;
            hasher.update(piece);
        }
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    std::string text;
    for (const auto& component : hexComponents(hasher.finish())) text += component;
    return text;
}

DiagnosticSummarySources DiagnosticSummarySources::live() {
    return {
        .shortVersion = [] { return std::optional<std::string>(defaults::applicationShortVersion()); },
        .buildVersion = [] { return defaults::applicationBuildVersion(); },
        .systemVersion =
            [] {
                const auto kernel = summarySourcesKernel();
                return kernel ? systemVersionOfRelease(kernel->release) : std::array<std::int64_t, 3>{};
            },
        .systemBuild = []() -> std::optional<Bytes> {
            const auto kernel = summarySourcesKernel();
            if (!kernel) return std::nullopt;
            // The field's bytes through its terminating zero, as a system
            // value's size counts them; all of the field when it has none.
            const auto* field = reinterpret_cast<const std::uint8_t*>(kernel->version);
            const std::size_t length =
                std::min(::strnlen(kernel->version, sizeof kernel->version) + 1, sizeof kernel->version);
            return Bytes(field, field + length);
        },
        .guestSharingEnabled = [] { return LinkBetaConfiguration::isEnabled(); },
        .guestServerDigest = [] { return fileDigest(summarySourcesGuestServerExecutable); },
        .isQualifiedDigest = [](std::string_view) { return NativeScreenSharingProbe::isBinaryQualified(); },
        .loadTestPolicy = [] { return TransportTestSettings::live().load(); },
    };
}

}  // namespace vantely
