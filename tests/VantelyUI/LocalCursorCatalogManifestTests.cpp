/*
 * Checks decoding of the catalog manifest from JSON text and from a file. Refusal is reported as
 * an empty list, so the table builds most of its texts around a single entry and reads a size of 1
 * as accepted and 0 as refused. Further tests compare decoded entries as a whole, and give the
 * file reader a good file, an oversized one, a missing one and no path at all.
 */
#include <gtest/gtest.h>

#include <string>

#include "VantelyUI/LocalCursorCatalogManifest.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

// One well-formed entry; each case swaps one piece of it.
std::string localCursorManifest(const std::string& format = "1", const std::string& width = "16",
                                const std::string& reference = R"("reference": "a.rgba",)",
                                const std::string& fingerprints = R"(["00"])", const std::string& scale = "2") {
    // The arguments are spliced in as raw JSON, so a caller supplies quotes and brackets itself.
    // The reference piece carries its own trailing comma: passing an empty string removes the key
    // and still leaves valid JSON, so the refusal is due to the missing field and not to broken
    // syntax. The extra and unknown keys are part of every text built here, so each accepted case
    // also shows that unrecognised keys are ignored.
    return R"({"format": )" + format + R"(, "extra": true, "entries": [{"id": "a", "width": )" + width +
           R"(, "height": 24, )" + reference + R"( "fingerprints": )" + fingerprints +
           R"(, "unknown": null, "representations": [{"file": "a.png", "width": 32, "height": 48, "scale": )" + scale +
           "}]}]}";
}

struct LocalCursorManifestCase {
    const char* label;
    std::string text;
    bool usable;
};

class LocalCursorCatalogManifestText : public ::testing::TestWithParam<LocalCursorManifestCase> {};

TEST_P(LocalCursorCatalogManifestText, DecodesStrictlyOrNotAtAll) {
    const auto entries = LocalCursorCatalogManifest::usableEntries(GetParam().text);
    EXPECT_EQ(entries.size(), GetParam().usable ? 1u : 0u);
}

// Number spelling matters for whole-number fields: format 1.0 and width 16.0 are refused although
// they equal 1 and 16, while scale takes both 2 and 1.5. Width -3 decodes, so a user of the
// entries cannot assume that sizes are positive.
INSTANTIATE_TEST_SUITE_P(
    Table, LocalCursorCatalogManifestText,
    ::testing::Values(
        LocalCursorManifestCase{"wellFormed", localCursorManifest(), true},
        LocalCursorManifestCase{"integralScale",
                                localCursorManifest("1", "16", R"("reference": "a.rgba",)", R"(["00"])", "2"), true},
        LocalCursorManifestCase{"fractionalScale",
                                localCursorManifest("1", "16", R"("reference": "a.rgba",)", R"(["00"])", "1.5"), true},
        LocalCursorManifestCase{"noRangeChecks", localCursorManifest("1", "-3"), true},
        LocalCursorManifestCase{"formatTwo", localCursorManifest("2"), false},
        LocalCursorManifestCase{"formatAsFraction", localCursorManifest("1.0"), false},
        LocalCursorManifestCase{"widthAsFraction", localCursorManifest("1", "16.0"), false},
        LocalCursorManifestCase{"widthAsText", localCursorManifest("1", R"("16")"), false},
        LocalCursorManifestCase{"missingReference", localCursorManifest("1", "16", ""), false},
        LocalCursorManifestCase{"nullReference", localCursorManifest("1", "16", R"("reference": null,)"), false},
        LocalCursorManifestCase{"fingerprintAsNumber",
                                localCursorManifest("1", "16", R"("reference": "a.rgba",)", "[0]"), false},
        LocalCursorManifestCase{"fingerprintsAsText",
                                localCursorManifest("1", "16", R"("reference": "a.rgba",)", R"("00")"), false},
        LocalCursorManifestCase{
            "scaleAsText", localCursorManifest("1", "16", R"("reference": "a.rgba",)", R"(["00"])", R"("2")"), false},
        LocalCursorManifestCase{"missingFormat", R"({"entries": []})", false},
        LocalCursorManifestCase{"topLevelArray", "[]", false},
        LocalCursorManifestCase{"notJSON", "{\"format\": 1, ", false}, LocalCursorManifestCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(LocalCursorCatalogManifest, FieldsKeepTheirValuesAndOrder) {
    const auto entries = LocalCursorCatalogManifest::usableEntries(
        R"({"format": 1, "entries": [
              {"id": "b", "width": 1, "height": 2, "reference": "b.rgba", "fingerprints": ["x", "y"],
               "representations": [{"file": "b2.png", "width": 2, "height": 4, "scale": 2},
                                   {"file": "b1.png", "width": 1, "height": 2, "scale": 1}]},
              {"id": "a", "width": 3, "height": 4, "reference": "a.rgba", "fingerprints": [], "representations": []}]})");
    ASSERT_EQ(entries.size(), 2u);
    // The fingerprints x and y are not valid digests and the scales run 2 then 1, yet both come
    // through untouched. Decoding neither validates fingerprints nor sorts; the index and the
    // scale lookup deal with that later.
    EXPECT_EQ(entries[0], (LocalCursorCatalogEntry{
                              "b", 1, 2, "b.rgba", {"x", "y"}, {{"b2.png", 2, 4, 2.0}, {"b1.png", 1, 2, 1.0}}}));
    EXPECT_EQ(entries[1], (LocalCursorCatalogEntry{"a", 3, 4, "a.rgba", {}, {}}));
}

// An empty list gives the same result as a refused manifest, so the return value alone does not
// tell the two apart.
TEST(LocalCursorCatalogManifest, AnEmptyEntryListIsAWorkingCatalog) {
    EXPECT_TRUE(LocalCursorCatalogManifest::usableEntries(R"({"format": 1, "entries": []})").empty());
}

TEST(LocalCursorCatalogManifest, FilesAreReadWithinTheirBound) {
    testing::TemporaryDirectory folder;
    folder.write("manifest.json", localCursorManifest());
    // Valid JSON, padded past the bound: refused before decoding.
    folder.write("padded.json", localCursorManifest() + std::string(LocalCursorCatalogManifest::maximumFileBytes, ' '));
    EXPECT_EQ(
        LocalCursorCatalogManifest::usableEntriesInFile(std::filesystem::path(folder.file("manifest.json"))).size(),
        1u);
    EXPECT_TRUE(
        LocalCursorCatalogManifest::usableEntriesInFile(std::filesystem::path(folder.file("padded.json"))).empty());
    // A file that does not exist and a path that was not given both end in an empty list, just
    // like a refused file.
    EXPECT_TRUE(
        LocalCursorCatalogManifest::usableEntriesInFile(std::filesystem::path(folder.file("missing.json"))).empty());
    EXPECT_TRUE(LocalCursorCatalogManifest::usableEntriesInFile(std::nullopt).empty());
}

}  // namespace
}  // namespace vantely
