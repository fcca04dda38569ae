/*
 * Builds one small archive with ZipArchiveWriter and has other programs read it back, so the
 * writer is judged by independent readers instead of by its own code. The fixture writes the
 * archive to a temporary file before each of its tests, and keeps the list of files it was built
 * from as the expected result. The tests then compare listing, contents, permissions, compression
 * and extra fields, and need unzip, bsdtar and python3 to run. The last test has no fixture and
 * drops a writer that was never finished.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Archive/ZipArchiveWriter.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::archive {
namespace {

using testing::runProcess;

/// Each entry's name, compression method, sizes, mode and extra-field
/// identifiers, as Python's zipfile reads the archive.
constexpr const char* zipInspector = R"(
import json, struct, sys, zipfile
entries = []
with zipfile.ZipFile(sys.argv[1]) as archive:
    for info in archive.infolist():
        ids, extra = [], info.extra
        while len(extra) >= 4:
            kind, length = struct.unpack('<HH', extra[:4])
            ids.append(kind)
            extra = extra[4 + length:]
        entries.append({'name': info.filename, 'method': info.compress_type, 'size': info.file_size,
                        'compressed': info.compress_size, 'mode': info.external_attr >> 16, 'extra': ids,
                        'system': info.create_system})
print(json.dumps(entries))
)";

struct ZipTestEntry {
    std::string name;
    Bytes contents;
};

// The line is 50 bytes long, so the loop stops after 20,972 copies, at 1,048,600 bytes; the resize
// then cuts 24 bytes to leave exactly 1 MiB, the size the deflate test expects.
Bytes zipTestCompressible() {
    const std::string line = "diagnostics record, the same line again and again\n";
    Bytes data;
    while (data.size() < (1u << 20)) append(data, viewOf(line));
    data.resize(1u << 20);
    return data;
}

// A xorshift generator with a fixed seed gives the same noise on every run, so a failure can be
// repeated. The seed must not be zero, since shifts and exclusive-ors would then yield zero for
// ever.
Bytes zipTestBinary() {
    Bytes data(4096);
    std::uint32_t state = 2463534242u;
    for (auto& byte : data) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state);
    }
    data[0] = 0;  // a zero byte first, as in no text
    return data;
}

class ZipArchiveWriterTest : public ::testing::Test {
public:
    testing::TemporaryDirectory temporary;
    // Initialised from `temporary`, so it has to stay declared after it.
    std::string path = temporary.file("bundle.zip");
    const std::time_t modified = 1'700'000'000;
    // The order matters: the tests expect the folder first and then these files as listed, which
    // puts large.jsonl at index 2 of the archive.
    const std::vector<ZipTestEntry> files = {{"Bundle Folder/empty.txt", {}},
                                             {"Bundle Folder/large.jsonl", zipTestCompressible()},
                                             {"Bundle Folder/binary.bin", zipTestBinary()}};

    void SetUp() override {
        ZipArchiveWriter writer;
        writer.addFolder("Bundle Folder", 0700, modified);
        for (const auto& file : files) writer.addFile(file.name, file.contents, 0600, modified);
        const auto bytes = writer.finish();
        // The name must match the one in `path`, which is what the tests hand to the programs.
        temporary.write("bundle.zip", std::string(textOf(bytes)));
    }
};

TEST_F(ZipArchiveWriterTest, UnzipListsEveryEntryAndGivesBackEachFileExactly) {
    // With -t, unzip unpacks each entry in memory and checks its CRC without writing files.
    const auto test = runProcess({"unzip", "-tq", path});
    EXPECT_EQ(test.exitCode, 0) << test.output;
    // -Z1 prints bare names, one to a line, so the comparison covers the order of entries as well.
    const auto listing = runProcess({"unzip", "-Z1", path});
    EXPECT_EQ(listing.exitCode, 0);
    EXPECT_EQ(listing.output,
              "Bundle Folder/\nBundle Folder/empty.txt\nBundle Folder/large.jsonl\n"
              "Bundle Folder/binary.bin\n");
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const auto extracted = runProcess({"unzip", "-p", path, file.name});
        EXPECT_EQ(extracted.exitCode, 0);
        // Compared inside EXPECT_TRUE so that a mismatch prints a byte count and not a megabyte of
        // contents.
        EXPECT_TRUE(extracted.output == textOf(file.contents)) << extracted.output.size() << " bytes";
    }
}

TEST_F(ZipArchiveWriterTest, BsdtarSeesAPrivateFolderAndPrivateFiles) {
    const auto listing = runProcess({"bsdtar", "-tvf", path});
    ASSERT_EQ(listing.exitCode, 0);
    std::map<std::string, std::string> modes;
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);) {
        // The name is found by its prefix, as it contains a space itself and splitting the line at
        // blanks would break it.
        const auto name = line.find("Bundle Folder/");
        ASSERT_NE(name, std::string::npos) << line;
        modes[line.substr(name)] = line.substr(0, line.find(' '));
    }
    // Comparing whole maps also catches a missing or unexpected name.
    EXPECT_EQ(modes, (std::map<std::string, std::string>{{"Bundle Folder/", "drwx------"},
                                                         {"Bundle Folder/empty.txt", "-rw-------"},
                                                         {"Bundle Folder/large.jsonl", "-rw-------"},
                                                         {"Bundle Folder/binary.bin", "-rw-------"}}));
}

TEST_F(ZipArchiveWriterTest, FileDataIsDeflatedAndNoFileSystemExtrasAreCarried) {
    const auto inspected = runProcess({"python3", "-c", zipInspector, path});
    ASSERT_EQ(inspected.exitCode, 0);
    const auto entries = nlohmann::json::parse(inspected.output);
    // Stops here on a wrong count, because the checks below index entries by position.
    ASSERT_EQ(entries.size(), 4u);
    // Extended timestamp (0x5455) and Unix owner numbers (0x7875) only; never
    // the extended attributes or access control lists of a file system.
    const std::set<int> allowedExtras = {0x5455, 0x7875};
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.dump());
        EXPECT_EQ(entry["system"], 3) << "made on Unix, so the mode is read";
        for (int extra : entry["extra"]) EXPECT_TRUE(allowedExtras.contains(extra)) << std::hex << extra;
    }
    // The octal mode holds the file type too: 040000 for a folder plus 0700, and 0100000 for a
    // regular file plus 0600.
    EXPECT_EQ(entries[0]["mode"], 040700);
    for (std::size_t index = 1; index < entries.size(); ++index) EXPECT_EQ(entries[index]["mode"], 0100600);
    const auto& large = entries[2];
    EXPECT_EQ(large["method"], 8) << "deflated";
    EXPECT_EQ(large["size"], 1 << 20);
    // A twentieth of 1 MiB is 52,428 bytes, a loose limit for text that repeats every 50 bytes.
    EXPECT_LT(large["compressed"], (1 << 20) / 20);
}

TEST(ZipArchiveWriterAbandonTest, AWriterGoneWithoutFinishingLeavesNothingBehind) {
    // Sanitizers judge this: no leak, no use of freed memory.
    ZipArchiveWriter writer;
    // No finish() follows, so the destructor has to release whatever these two calls set up.
    writer.addFolder("folder", 0700, 0);
    writer.addFile("folder/file", viewOf("unfinished"), 0600, 0);
}

}  // namespace
}  // namespace vantely::archive
