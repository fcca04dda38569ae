/*
 * Checks that a VNC password file is read into a key that answers challenges as the VNC tools and
 * Xvnc expect, and that unsuitable files are refused with a particular reason. Keys are compared
 * through their responses to one fixed challenge rather than byte by byte. The last test closes
 * the loop: one file, written by the helper, is both read here and given to a real Xvnc, which
 * then judges the response over a socket. Tests that need the password tool or Xvnc skip
 * themselves where it is absent.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Platform/ScreenSharing/VNCPassword.hpp"
#include "tests/Platform/ScreenSharing/ScreenSharingTesting.hpp"

namespace vantely::screensharing {
namespace {

namespace fs = std::filesystem;
using testing::vncPort;
using vantely::testing::TemporaryDirectory;
using vantely::testing::writeVNCPasswordFile;

// Test passwords only; the longer one is cut to 8 bytes by the tools, the shorter padded.
const std::string longPassword = "correct-horse";
const std::string shortPassword = "abc";

// The zeroed array supplies the padding and min the cut: "abc" becomes its three bytes and five
// zeros, "correct-horse" becomes "correct-".
std::array<std::uint8_t, 8> keyOf(const std::string& password) {
    std::array<std::uint8_t, 8> key{};
    std::copy_n(password.begin(), std::min<std::size_t>(password.size(), key.size()), key.begin());
    return key;
}

bool haveTigerVNCPasswordTool() { return ::access("/usr/bin/tigervncpasswd", X_OK) == 0; }

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave only the helper and the test would run on.
#define SKIP_WITHOUT_PASSWORD_TOOL() \
    if (!haveTigerVNCPasswordTool()) GTEST_SKIP() << "tigervncpasswd (package tigervnc-tools) is not installed"

// A VncAuth challenge is 16 bytes, encrypted as two DES blocks of eight. The halves differ, so the
// two blocks are not the same input.
const std::array<std::uint8_t, 16> someChallenge{0,    1,    2,    3,    4,    5,    6,    7,
                                                 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff};

TEST(VNCPassword, FilesOfTheTigerVNCToolGiveTheirPassword) {
    SKIP_WITHOUT_PASSWORD_TOOL();
    TemporaryDirectory directory;
    for (const std::string& password : {longPassword, shortPassword}) {
        const std::string path = directory.file("passwd");
        ASSERT_TRUE(writeVNCPasswordFile(path, password));
        VNCPasswordFile read = readVNCPasswordFile(path);
        // The streamed text is evaluated only when the assertion fails. That matters here, since
        // std::get for the refusal would throw while a password is held.
        ASSERT_TRUE(std::holds_alternative<VNCPassword>(read)) << describe(std::get<VNCPasswordRefusal>(read));
        // The same key answers alike; the file holds nothing else the response depends on.
        EXPECT_EQ(std::get<VNCPassword>(read).respond(someChallenge),
                  VNCPassword(keyOf(password)).respond(someChallenge));
        // The control: without it, a respond() that ignored its key would pass the comparison
        // above.
        EXPECT_NE(std::get<VNCPassword>(read).respond(someChallenge), VNCPassword(keyOf("x")).respond(someChallenge));
    }
}

TEST(VNCPassword, ObfuscationIsTheVNCToolsOwn) {
    // The stored form of "password", as every VNC password tool writes it.
    const std::array<std::uint8_t, 8> stored{0xdb, 0xd8, 0x3c, 0xfd, 0x72, 0x7a, 0x14, 0x58};
    EXPECT_EQ(VNCPassword::fromObfuscated(stored).respond(someChallenge),
              VNCPassword(keyOf("password")).respond(someChallenge));
}

TEST(VNCPassword, PrintsNoByteOfIt) {
    std::ostringstream printed;
    // The whole output is compared, so even a length or a single character of the password added
    // to it would fail.
    printed << VNCPassword(keyOf(longPassword));
    EXPECT_EQ(printed.str(), "VNCPassword(<redacted>)");
    for (auto refusal :
         {VNCPasswordRefusal::unreadable, VNCPasswordRefusal::notRegularFile, VNCPasswordRefusal::wrongOwner,
          VNCPasswordRefusal::openPermissions, VNCPasswordRefusal::wrongSize})
        EXPECT_GT(std::strlen(describe(refusal)), 0u);
}

/// A file of `size` bytes, 0600, the test's own.
std::string privateFile(const TemporaryDirectory& directory, const std::string& name, std::size_t size) {
    const std::string path = directory.file(name);
    // The stream is a temporary, closed at the end of the statement, so the file has its full size
    // before the mode is set and before it is read.
    std::ofstream(path) << std::string(size, 'p');
    ::chmod(path.c_str(), 0600);
    return path;
}

// Starting from a file that is accepted (8 bytes, 0600, one's own), the files made here depart
// from it in one respect, so the expected reason is unambiguous. One bit is enough: 0640 lets the
// group read, 0602 lets others write, and both are refused.
TEST(VNCPassword, RefusesFilesThatAreNotPrivateSmallRegularFiles) {
    TemporaryDirectory directory;
    const std::string good = privateFile(directory, "good", 8);
    const std::string groupReadable = privateFile(directory, "group-readable", 8);
    ::chmod(groupReadable.c_str(), 0640);
    const std::string otherWritable = privateFile(directory, "other-writable", 8);
    ::chmod(otherWritable.c_str(), 0602);
    const std::string fifo = directory.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The target is the good file, so a reader that followed the link would accept it and fail the
    // case.
    fs::create_symlink(good, directory.file("link"));
    fs::create_directory(directory.file("folder"));
    ::chmod(directory.file("folder").c_str(), 0700);

    struct Case {
        std::string path;
        std::optional<VNCPasswordRefusal> refusal;
    };
    // Sizes from 8 to 64 bytes pass: 8 and 64 are read, 7 and 65 refused. The type must be judged
    // before the size, since /dev/null has size 0 and is still expected to give notRegularFile.
    std::vector<Case> cases = {
        {good, std::nullopt},
        {privateFile(directory, "longest", 64), std::nullopt},
        {privateFile(directory, "too-long", 65), VNCPasswordRefusal::wrongSize},
        {privateFile(directory, "much-too-long", 4096), VNCPasswordRefusal::wrongSize},
        {privateFile(directory, "too-short", 7), VNCPasswordRefusal::wrongSize},
        {privateFile(directory, "empty", 0), VNCPasswordRefusal::wrongSize},
        {groupReadable, VNCPasswordRefusal::openPermissions},
        {otherWritable, VNCPasswordRefusal::openPermissions},
        {directory.file("link"), VNCPasswordRefusal::notRegularFile},
        // Opened without waiting for a writer that never comes.
        {fifo, VNCPasswordRefusal::notRegularFile},
        {directory.file("folder"), VNCPasswordRefusal::notRegularFile},
        {"/dev/null", VNCPasswordRefusal::notRegularFile},
        {directory.file("absent"), VNCPasswordRefusal::unreadable},
        {"", VNCPasswordRefusal::unreadable},
    };
    // Only root can give a file away. Size and mode stay good, which leaves the owner as the one
    // rule broken.
    if (::geteuid() == 0) {
        const std::string strangers = privateFile(directory, "strangers", 8);
        ASSERT_EQ(::chown(strangers.c_str(), 65534, 65534), 0);
        cases.push_back({strangers, VNCPasswordRefusal::wrongOwner});
    }
    for (const auto& c : cases) {
        VNCPasswordFile read = readVNCPasswordFile(c.path);
        if (c.refusal) {
            // Fatal, because std::get on the next line would throw if the file had been read after
            // all.
            ASSERT_TRUE(std::holds_alternative<VNCPasswordRefusal>(read)) << c.path;
            EXPECT_EQ(std::get<VNCPasswordRefusal>(read), *c.refusal) << c.path << ": " << describe(*c.refusal);
        } else {
            EXPECT_TRUE(std::holds_alternative<VNCPassword>(read)) << c.path;
        }
    }
}

/// The SecurityResult a VncAuth server on 127.0.0.1:`port` gives the
/// response `password` makes to its challenge (RFC 6143 7.1 to 7.2.2,
/// version 3.8); throws when the exchange breaks off before it.
std::uint32_t vncAuthResult(std::uint16_t port, const VNCPassword& password) {
    vantely::testing::TestSocket client = vantely::testing::connectToLoopback(port);
    if (client.fd() < 0) throw std::runtime_error("nothing listens on the VNC port");
    // Without a limit, a server that accepts and then stays silent would hang the test.
    client.giveUpReadsAfter(std::chrono::seconds(10));
    const Bytes banner = client.receiveExactly(12);
    if (!std::equal(banner.begin(), banner.begin() + 4, "RFB ")) throw std::runtime_error("no RFB banner");
    client.sendAll(viewOf("RFB 003.008\n"));
    // The inner call reads the count byte, the outer one that many type bytes. A count of 0, with
    // which a server refuses the connection, leaves no type to find and ends in the throw below.
    const Bytes types = client.receiveExactly(client.receiveExactly(1).front());
    const std::uint8_t vncAuthentication = 2;
    if (std::find(types.begin(), types.end(), vncAuthentication) == types.end())
        throw std::runtime_error("no VncAuth offered");
    client.sendAll(ByteView(&vncAuthentication, 1));
    std::array<std::uint8_t, 16> challenge;
    const Bytes challengeBytes = client.receiveExactly(challenge.size());
    std::copy(challengeBytes.begin(), challengeBytes.end(), challenge.begin());
    const auto response = password.respond(challenge);
    client.sendAll(ByteView(response.data(), response.size()));
    const Bytes result = client.receiveExactly(4);
    // The result is big-endian: bytes 0, 0, 0, 1 give 1. The casts come before the shifts because
    // a uint8_t promotes to int, where a shift by 24 can reach the sign bit.
    return std::uint32_t(result[0]) << 24 | std::uint32_t(result[1]) << 16 | std::uint32_t(result[2]) << 8 | result[3];
}

TEST(VNCPassword, ItsResponsePassesXvncsVncAuth) {
    SKIP_WITHOUT_XVNC();
    SKIP_WITHOUT_PASSWORD_TOOL();
    for (const std::string& password : {longPassword, shortPassword}) {
        // Made before the scratch network is entered, since its directory must already hold the
        // password file that the options name.
        vantely::testing::TestXvnc xvnc;
        const std::string path = xvnc.directory.file("passwd");
        ASSERT_TRUE(writeVNCPasswordFile(path, password));
        VNCPasswordFile read = readVNCPasswordFile(path);
        ASSERT_TRUE(std::holds_alternative<VNCPassword>(read));
        vantely::testing::inScratchNetwork([&] {
            vantely::testing::XvncOptions options;
            options.passwordFile = path;
            auto failure = xvnc.start(options);
            ASSERT_EQ(failure, std::nullopt) << *failure;
            EXPECT_EQ(vncAuthResult(vncPort, std::get<VNCPassword>(read)), 0u) << "SecurityResult OK";
            // The counterpart to the line above: it shows that the server really checks the
            // response and does not let everyone in.
            EXPECT_EQ(vncAuthResult(vncPort, VNCPassword(keyOf("wrong"))), 1u) << "SecurityResult failed";
        });
    }
}

}  // namespace
}  // namespace vantely::screensharing
