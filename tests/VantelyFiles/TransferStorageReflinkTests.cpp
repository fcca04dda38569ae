/*
 * Checks that importing a file of clone size shares the source's extents instead of duplicating
 * its data. The test builds an XFS image, mounts it through a loop device and starts a separate
 * holder program whose cache directory lies on that volume, next to the source, because extents
 * can be shared only within one file system. The holder reports the path of the file it owns, and
 * the test examines that file before letting the holder finish. Without root, the tools or a
 * working mount, the test is skipped.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/VantelyFiles/TransferStorageTests.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

using namespace transfer_storage_tests;

/// A 300 MiB XFS with shared extents (reflink) on a loop device, mounted
/// for one test and always unmounted and detached after it.
class ReflinkVolume {
public:
    // A step that fails ends the set-up early, and the members record how far it got, so the
    // destructor undoes only what was done.
    explicit ReflinkVolume(const testing::TemporaryDirectory& work) : mountPoint_(work.file("mount")) {
        const std::string image = work.file("xfs.img");
        if (!createImage(image)) return;
        if (testing::runProcess({"mkfs.xfs", "-q", "-m", "reflink=1", image}).exitCode != 0) return;
        auto attached = testing::runProcess({"losetup", "--find", "--show", image});
        if (attached.exitCode != 0) return;
        // Cuts the line end off the printed device name, which would otherwise become part of the
        // argument to mount.
        loopDevice_ = attached.output.substr(0, attached.output.find('\n'));
        fs::create_directory(mountPoint_);
        mounted_ = testing::runProcess({"mount", "-t", "xfs", *loopDevice_, mountPoint_}).exitCode == 0;
        // Done after mounting, because the root of the mounted file system brings its own mode and
        // hides that of the directory beneath.
        if (mounted_) ::chmod(mountPoint_.c_str(), 0700);
    }
    ~ReflinkVolume() {
        // The file system uses the loop device, so it is unmounted before the device is detached.
        if (mounted_) testing::runProcess({"umount", mountPoint_});
        if (loopDevice_) testing::runProcess({"losetup", "--detach", *loopDevice_});
    }
    ReflinkVolume(const ReflinkVolume&) = delete;
    ReflinkVolume& operator=(const ReflinkVolume&) = delete;

    bool isMounted() const { return mounted_; }
    fs::path path(const std::string& name) const { return fs::path(mountPoint_) / name; }

private:
    static bool createImage(const std::string& image) {
        const int file = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // Only sets the length, 314572800 bytes. The file starts as one hole, so no 300 MiB are
        // written.
        const bool sized = file >= 0 && ::ftruncate(file, 300LL << 20) == 0;
        if (file >= 0) ::close(file);
        return sized;
    }

    std::string mountPoint_;
    std::optional<std::string> loopDevice_;
    bool mounted_ = false;
};

bool hasProgram(const char* name) {
    return testing::runProcess({"sh", "-c", std::string("command -v ") + name}).exitCode == 0;
}

std::optional<fs::path> clonedFileOf(const std::string& outputFile) {
    const std::string output = fileContents(outputFile);
    const auto end = output.find('\n');
    // The output is read while the holder may still be writing, so a line without its end counts
    // as not there yet. From "owned /a/b" and a line end at 10, the path is the 4 characters from
    // position 6.
    if (!output.starts_with("owned ") || end == std::string::npos) return std::nullopt;
    return fs::path(output.substr(6, end - 6));
}

TEST(TransferStorageReflink, ImportOfCloneSizeSharesTheExtentsPrivately) {
    if (::geteuid() != 0) GTEST_SKIP() << "a loop device mount needs root";
    if (!hasProgram("mkfs.xfs") || !hasProgram("losetup") || !hasProgram("filefrag"))
        GTEST_SKIP() << "needs mkfs.xfs (xfsprogs), losetup and filefrag";
    testing::TemporaryDirectory work;
    // Declared after `work` and so destroyed before it: the volume is unmounted before its
    // directory is deleted.
    ReflinkVolume volume(work);
    if (!volume.isMounted()) GTEST_SKIP() << "no loop device could hold an XFS image here";
    fs::create_directory(volume.path("cache"));
    ::chmod(volume.path("cache").c_str(), 0700);
    writePatternFile(volume.path("source"), 131072);

    testing::BackgroundProcess holder({"/usr/bin/env", "XDG_CACHE_HOME=" + volume.path("cache").string(),
                                       VANTELY_TRANSFER_STORE_HOLDER, volume.path("source").string()},
                                      work.file("holder.out"));
    std::optional<fs::path> clone;
    ASSERT_TRUE(testing::eventually([&] { return (clone = clonedFileOf(work.file("holder.out"))).has_value(); }));
    EXPECT_EQ(permissionsOf(*clone), 0600u);
    EXPECT_EQ(fileContents(*clone), fileContents(volume.path("source")));
    const auto extents = testing::runProcess({"filefrag", "-v", clone->string()});
    EXPECT_EQ(extents.exitCode, 0);
    // A plain copy would pass every check above, only this one tells a clone from it.
    EXPECT_NE(extents.output.find("shared"), std::string::npos) << extents.output;
    EXPECT_EQ(holder.finish(), 0);
}

}  // namespace
}  // namespace vantely
