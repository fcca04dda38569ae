/*
 * Checks how a resource bundle folder is found among candidate folders, and how names are turned
 * into files inside it. The location tests build candidates in a temporary directory and hand them
 * over in order; the first one whose bundle folder holds the marker file wins. The resource tests
 * then look names up in such a bundle and expect either a path or nothing. Tests about aborting or
 * about the process-wide bundle run in child processes, because they judge an exit or a search
 * count that has to start from zero.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "VantelyUI/Qt/InterfaceBundle.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

namespace fs = std::filesystem;

// Candidate folders under one temporary directory; each may hold a bundle
// folder, with or without its marker file.
class InterfaceBundleCandidates {
public:
    // Each candidate starts as an existing but empty folder, candidate0, candidate1 and so on, and
    // holds no bundle until placeBundle is called for it.
    explicit InterfaceBundleCandidates(std::size_t count) {
        for (std::size_t index = 0; index < count; ++index) {
            folders_.push_back(fs::path(root_.path()) / ("candidate" + std::to_string(index)));
            fs::create_directories(folders_.back());
        }
    }

    const std::vector<fs::path>& folders() const { return folders_; }
    // Only builds the path; the folder need not exist. The index is not checked, so it must be
    // below the count given to the constructor.
    fs::path bundle(std::size_t index) const { return folders_[index] / InterfaceBundle::folderName; }

    void placeBundle(std::size_t index, bool withMarker = true) const {
        fs::create_directories(bundle(index));
        if (withMarker) {
            // The stream is a temporary, so it is flushed and closed at the end of this statement
            // and the marker is on disk before a search begins.
            std::ofstream(bundle(index) / InterfaceBundle::markerFileName) << "Vantely_VantelyUI\n";
        }
    }

private:
    testing::TemporaryDirectory root_;
    std::vector<fs::path> folders_;
};

TEST(InterfaceBundleLocation, TheBundleInAnyOneCandidateIsFound) {
    for (std::size_t holder = 0; holder < 3; ++holder) {
        SCOPED_TRACE(holder);
        // New candidates for each round keep the bundle in one place at a time. A search that
        // looked only at the first folder would fail in the second round.
        InterfaceBundleCandidates candidates(3);
        candidates.placeBundle(holder);
        const auto bundle = InterfaceBundle::locate(candidates.folders());
        ASSERT_TRUE(bundle.has_value());
        EXPECT_EQ(bundle->directory(), candidates.bundle(holder));
    }
}

TEST(InterfaceBundleLocation, TheFirstCandidateHoldingTheBundleWins) {
    InterfaceBundleCandidates candidates(3);
    // Candidate 0 stays empty while 1 and 2 both qualify, so the expected answer, 1, depends on
    // the order of the list.
    candidates.placeBundle(1);
    candidates.placeBundle(2);
    const auto bundle = InterfaceBundle::locate(candidates.folders());
    ASSERT_TRUE(bundle.has_value());
    EXPECT_EQ(bundle->directory(), candidates.bundle(1));
}

TEST(InterfaceBundleLocation, AFolderWithoutTheMarkerIsSkipped) {
    InterfaceBundleCandidates candidates(2);
    // The folder at index 0 has the right name but no marker, which shows that the name alone is
    // not enough.
    candidates.placeBundle(0, false);
    candidates.placeBundle(1);
    const auto bundle = InterfaceBundle::locate(candidates.folders());
    ASSERT_TRUE(bundle.has_value());
    EXPECT_EQ(bundle->directory(), candidates.bundle(1));
}

TEST(InterfaceBundleLocation, AbsentAndEmptyCandidatesAreSkipped) {
    InterfaceBundleCandidates candidates(1);
    candidates.placeBundle(0);
    // An empty path, a folder that does not exist and the real candidate, in that order: the first
    // two must be passed over without ending the search.
    const std::vector<fs::path> list{fs::path(), candidates.folders()[0] / "missing", candidates.folders()[0]};
    const auto bundle = InterfaceBundle::locate(list);
    ASSERT_TRUE(bundle.has_value());
    EXPECT_EQ(bundle->directory(), candidates.bundle(0));
}

TEST(InterfaceBundleLocation, NoCandidateHoldingItFindsNothing) {
    InterfaceBundleCandidates candidates(2);
    candidates.placeBundle(0, false);
    // Index 0 has an unmarked bundle folder and index 1 has none. The next line covers a list with
    // no candidates.
    EXPECT_FALSE(InterfaceBundle::locate(candidates.folders()).has_value());
    EXPECT_FALSE(InterfaceBundle::locate({}).has_value());
}

TEST(InterfaceBundleLocation, TheBundleBesideTheTestsIsFound) {
    // Unlike the tests above, this one uses the process-wide bundle, so it needs the real bundle
    // to be installed where the standard search looks.
    EXPECT_TRUE(fs::is_regular_file(interfaceBundle().directory() / InterfaceBundle::markerFileName));
}

TEST(InterfaceBundleLocationDeathTest, AMissingBundleStopsTheProcessWithItsName) {
    // The threadsafe style starts the test program anew for the child instead of only forking, so
    // the child inherits no threads or state from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(InterfaceBundle::locateOrAbort({}), "unable to find bundle named Vantely_VantelyUI");
}

// Runs in a fresh child, where nothing has asked for the bundle yet: many
// threads ask at once, and it is searched for once and shared.
[[noreturn]] void interfaceBundleConcurrentFirstCalls() {
    constexpr std::size_t callers = 8;
    std::array<const InterfaceBundle*, callers> seen{};
    // The latch holds each thread until all eight have arrived, so that their first calls overlap
    // as closely as possible.
    std::latch start(callers);
    {
        // A jthread joins when it is destroyed. The end of this block therefore waits for all
        // callers, and the array can be read afterwards without a race.
        std::vector<std::jthread> threads;
        for (std::size_t index = 0; index < callers; ++index) {
            threads.emplace_back([&, index] {
                start.arrive_and_wait();
                // Each thread writes its own slot, so the writes need no lock.
                seen[index] = &interfaceBundle();
            });
        }
    }
    bool shared = true;
    for (const auto* bundle : seen) {
        shared = shared && bundle == seen[0];
    }
    // The exit code carries the verdict to the parent process: 0 only if the eight addresses are
    // equal and the standard search ran exactly once.
    std::exit(shared && InterfaceBundle::standardSearches() == 1 ? 0 : 1);
}

TEST(InterfaceBundleLocationDeathTest, ConcurrentFirstCallsSearchOnceAndShareTheBundle) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(interfaceBundleConcurrentFirstCalls(), ::testing::ExitedWithCode(0), "");
}

// Selects which lookup receives the name under test. With fileWithExtension the name is passed as
// the extension of a file called "a".
enum class InterfaceBundleLookup { file, fileWithExtension, namedImage, symbol };

// The label becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores. The name itself is a std::string so that it can hold a NUL character.
struct InterfaceBundleUnsafeName {
    const char* label;
    std::string name;
    InterfaceBundleLookup lookup;
};

class InterfaceBundleResourceNames : public ::testing::TestWithParam<InterfaceBundleUnsafeName> {};

TEST_P(InterfaceBundleResourceNames, NamesThatWouldLeaveTheBundleAreRefused) {
    InterfaceBundleCandidates candidates(1);
    candidates.placeBundle(0);
    // Each refused name would reach a real file if it were joined to the path.
    const auto inside = candidates.bundle(0);
    // The images and symbols folders must exist, because a path such as images/../../outside.svg
    // only resolves on disk if its first folder is there.
    for (const auto* folder : {"images", "symbols", "sub"}) {
        fs::create_directories(inside / folder);
    }
    // Some files exist both bare and with .svg, since an image or symbol lookup adds an extension.
    // For example, symbols/../sub/secret.svg is the real file sub/secret.svg.
    for (const auto& file : {inside / "sub" / "secret", inside / "sub" / "secret.svg", inside / "a",
                             inside.parent_path() / "outside", inside.parent_path() / "outside.svg"}) {
        std::ofstream(file) << "x";
    }
    const auto bundle = InterfaceBundle::locate(candidates.folders());
    // Finding the bundle first makes sure that an empty result below comes from the name and not
    // from a failed search.
    ASSERT_TRUE(bundle.has_value());
    const auto& name = GetParam().name;
    switch (GetParam().lookup) {
    case InterfaceBundleLookup::file: EXPECT_EQ(bundle->file(name), std::nullopt); break;
    case InterfaceBundleLookup::fileWithExtension: EXPECT_EQ(bundle->file("a", name), std::nullopt); break;
    case InterfaceBundleLookup::namedImage: EXPECT_EQ(bundle->namedImage(name), std::nullopt); break;
    case InterfaceBundleLookup::symbol: EXPECT_EQ(bundle->symbol(name), std::nullopt); break;
    }
}

// The names with a NUL are built with an explicit length, because a plain literal would end at the
// NUL. "a\0b" cut short there would be "a", a file that exists, so a lookup that passed the name
// on as a C string would wrongly succeed.
INSTANTIATE_TEST_SUITE_P(
    Unsafe, InterfaceBundleResourceNames,
    ::testing::Values(InterfaceBundleUnsafeName{"fileWithSeparator", "sub/secret", InterfaceBundleLookup::file},
                      InterfaceBundleUnsafeName{"fileUpwards", "../outside", InterfaceBundleLookup::file},
                      InterfaceBundleUnsafeName{"fileDotDot", "..", InterfaceBundleLookup::file},
                      InterfaceBundleUnsafeName{"fileDot", ".", InterfaceBundleLookup::file},
                      InterfaceBundleUnsafeName{"fileEmpty", "", InterfaceBundleLookup::file},
                      InterfaceBundleUnsafeName{"fileWithNul", std::string("a\0b", 3), InterfaceBundleLookup::file},
                      InterfaceBundleUnsafeName{"extensionWithSeparator", "x/../../sub/secret",
                                                InterfaceBundleLookup::fileWithExtension},
                      InterfaceBundleUnsafeName{"extensionWithNul", std::string("\0", 1),
                                                InterfaceBundleLookup::fileWithExtension},
                      InterfaceBundleUnsafeName{"imageUpwards", "../../outside", InterfaceBundleLookup::namedImage},
                      InterfaceBundleUnsafeName{"imageEmpty", "", InterfaceBundleLookup::namedImage},
                      InterfaceBundleUnsafeName{"symbolUpwards", "../sub/secret", InterfaceBundleLookup::symbol},
                      InterfaceBundleUnsafeName{"symbolDotDot", "..", InterfaceBundleLookup::symbol},
                      InterfaceBundleUnsafeName{"symbolEmpty", "", InterfaceBundleLookup::symbol}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(InterfaceBundleResources, PlainNamesFindTheirFilesAndMissingOnesNothing) {
    InterfaceBundleCandidates candidates(1);
    candidates.placeBundle(0);
    const auto inside = candidates.bundle(0);
    fs::create_directories(inside / "images");
    fs::create_directories(inside / "symbols");
    // A folder with a file's name: it exists, but a lookup must return regular files only.
    fs::create_directories(inside / "folder.json");
    for (const auto& file :
         {inside / "cursor", inside / "manifest.json", inside / "images" / "picture.png",
          inside / "images" / "both.png", inside / "images" / "both.svg", inside / "symbols" / "mark.svg"}) {
        std::ofstream(file) << "x";
    }
    // Built straight from the directory, so these checks do not depend on the search.
    const InterfaceBundle bundle(inside);
    EXPECT_EQ(bundle.file("cursor"), inside / "cursor");
    EXPECT_EQ(bundle.file("manifest.json"), inside / "manifest.json");
    // Name and extension are joined with a dot, giving the same file as the whole name above.
    EXPECT_EQ(bundle.file("manifest", "json"), inside / "manifest.json");
    EXPECT_EQ(bundle.namedImage("picture"), inside / "images" / "picture.png");
    // "both" exists as .png and .svg, and the .svg is preferred; "picture" has only a .png, which
    // is then used.
    EXPECT_EQ(bundle.namedImage("both"), inside / "images" / "both.svg");
    EXPECT_EQ(bundle.symbol("mark"), inside / "symbols" / "mark.svg");
    EXPECT_EQ(bundle.file("missing"), std::nullopt);
    EXPECT_EQ(bundle.file("folder.json"), std::nullopt);
    EXPECT_EQ(bundle.namedImage("missing"), std::nullopt);
    // "picture" exists under images, so this shows that a symbol lookup does not fall back to that
    // folder.
    EXPECT_EQ(bundle.symbol("picture"), std::nullopt);
}

}  // namespace
}  // namespace vantely
