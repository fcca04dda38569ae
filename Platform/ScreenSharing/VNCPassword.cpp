#include "Platform/ScreenSharing/VNCPassword.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ostream>

#include "Platform/Crypto/DESBlock.hpp"
#include "Platform/Net/FileDescriptor.hpp"

namespace vantely::screensharing {
namespace {

/// VNC's DES takes each key byte with its bits mirrored (the original
/// implementation's quirk, which RFC 6143 7.2.2 leaves unsaid and every
/// server keeps); standard DES gets the key in that form.
constexpr std::uint8_t mirroredBits(std::uint8_t byte) {
    std::uint8_t mirrored = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (byte & (1u << bit)) mirrored = static_cast<std::uint8_t>(mirrored | (0x80u >> bit));
    return mirrored;
}

constexpr crypto::DESKey mirroredKey(const std::array<std::uint8_t, 8>& key) {
    crypto::DESKey mirrored{};
    for (std::size_t index = 0; index < key.size(); ++index) mirrored[index] = mirroredBits(key[index]);
    return mirrored;
}

/// The fixed key every VNC password tool obfuscates the stored password with
/// (TigerVNC's, RealVNC's and libvncserver's alike): their bytes, mirrored
/// for standard DES like any other VNC key.
constexpr crypto::DESKey passwordFileKey = mirroredKey({23, 82, 107, 6, 35, 78, 88, 7});
static_assert(passwordFileKey[0] == 0xe8 && passwordFileKey[7] == 0xe0);

constexpr std::size_t smallestPasswordFile = 8;
constexpr std::size_t largestPasswordFile = 64;

/// Wipes a local copy of key material when it goes out of scope.
template <std::size_t size>
struct WipedBytes {
    std::array<std::uint8_t, size> bytes{};
    WipedBytes() = default;
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

VNCPassword::~VNCPassword() { OPENSSL_cleanse(key_.data(), key_.size()); }

VNCPassword VNCPassword::fromObfuscated(const std::array<std::uint8_t, 8>& stored) {
    WipedBytes<8> key;
    key.bytes = crypto::desDecryptBlock(passwordFileKey, stored);
    return VNCPassword(key.bytes);
}

std::array<std::uint8_t, 16> VNCPassword::respond(const std::array<std::uint8_t, 16>& challenge) const {
    WipedBytes<8> key;
    for (std::size_t index = 0; index < key_.size(); ++index) key.bytes[index] = mirroredBits(key_[index]);
    std::array<std::uint8_t, 16> response{};
    for (std::size_t half = 0; half < 2; ++half) {
        crypto::DESBlock block;
        std::copy_n(challenge.begin() + 8 * half, 8, block.begin());
        crypto::DESBlock enciphered = crypto::desEncryptBlock(key.bytes, block);
        std::copy(enciphered.begin(), enciphered.end(), response.begin() + 8 * half);
    }
    return response;
}

std::ostream& operator<<(std::ostream& out, const VNCPassword&) { return out << "VNCPassword(<redacted>)"; }

const char* describe(VNCPasswordRefusal refusal) {
    switch (refusal) {
    case VNCPasswordRefusal::unreadable: return "the VNC password file is absent or cannot be opened";
    case VNCPasswordRefusal::notRegularFile: return "the VNC password file is not a regular file";
    case VNCPasswordRefusal::wrongOwner: return "the VNC password file belongs to another user";
    case VNCPasswordRefusal::openPermissions: return "the VNC password file is open to group or others";
    case VNCPasswordRefusal::wrongSize: return "the VNC password file is not 8 to 64 bytes long";
    }
    return "the VNC password file cannot be used";
}

VNCPasswordFile readVNCPasswordFile(const std::string& path) {
    // No final link followed, and no wait for a writer should a FIFO lie there.
    net::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return errno == ELOOP ? VNCPasswordRefusal::notRegularFile : VNCPasswordRefusal::unreadable;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return VNCPasswordRefusal::unreadable;
    if (!S_ISREG(status.st_mode)) return VNCPasswordRefusal::notRegularFile;
    if (status.st_uid != ::geteuid()) return VNCPasswordRefusal::wrongOwner;
    if ((status.st_mode & 077) != 0) return VNCPasswordRefusal::openPermissions;
    if (status.st_size < static_cast<off_t>(smallestPasswordFile) ||
        status.st_size > static_cast<off_t>(largestPasswordFile))
        return VNCPasswordRefusal::wrongSize;
    // The size is read again from the bytes themselves: one more than allowed tells a file that grew.
    WipedBytes<largestPasswordFile + 1> contents;
    std::size_t filled = 0;
    while (filled < contents.bytes.size()) {
        ssize_t got = ::read(file.get(), contents.bytes.data() + filled, contents.bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return VNCPasswordRefusal::unreadable;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled < smallestPasswordFile || filled > largestPasswordFile) return VNCPasswordRefusal::wrongSize;
    WipedBytes<8> stored;
    std::copy_n(contents.bytes.begin(), 8, stored.bytes.begin());
    return VNCPassword::fromObfuscated(stored.bytes);
}

}  // namespace vantely::screensharing
