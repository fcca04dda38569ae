#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <variant>

#include "Platform/Core/Bytes.hpp"

// The VNC password the user gave the machine's VNC server, as Debian's VNC
// password tools store it ($HOME/.vnc/passwd: the first 8 bytes of the
// password, DES-enciphered under a fixed key that every VNC implementation
// shares), and the VncAuth response it makes (RFC 6143 7.2.2). The password
// prints as "VNCPassword(<redacted>)" and is in no error text.

namespace vantely::screensharing {

class VNCPassword {
public:
    /// The 8 key bytes (the password, NUL-padded or cut to 8).
    explicit VNCPassword(const std::array<std::uint8_t, 8>& key) : key_(key) {}
    ~VNCPassword();
    VNCPassword(const VNCPassword&) = default;
    VNCPassword& operator=(const VNCPassword&) = default;

    /// The password from the first 8 bytes of a password file's contents.
    static VNCPassword fromObfuscated(const std::array<std::uint8_t, 8>& stored);

    /// The 16-byte response to a 16-byte VncAuth challenge: the challenge
    /// DES-enciphered in two blocks under the password, each key byte's bits
    /// in reverse order, as every VncAuth server expects.
    std::array<std::uint8_t, 16> respond(const std::array<std::uint8_t, 16>& challenge) const;

private:
    std::array<std::uint8_t, 8> key_;
};

std::ostream& operator<<(std::ostream& out, const VNCPassword& password);

/// Why a password file cannot be used; the texts name no byte of it.
enum class VNCPasswordRefusal {
    /// Absent, or not openable.
    unreadable,
    /// A symbolic link, a directory, a FIFO or anything but a regular file.
    notRegularFile,
    /// Owned by another user.
    wrongOwner,
    /// Readable or writable by group or others.
    openPermissions,
    /// Fewer than 8 or more than 64 bytes.
    wrongSize,
};

const char* describe(VNCPasswordRefusal refusal);

using VNCPasswordFile = std::variant<VNCPassword, VNCPasswordRefusal>;

/// Reads the password file at `path`: opened without following a final
/// symbolic link and without blocking, a regular file of the calling user
/// with no group or other permission bits, 8 to 64 bytes long.
VNCPasswordFile readVNCPasswordFile(const std::string& path);

}  // namespace vantely::screensharing
