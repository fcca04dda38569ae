/*
 * Covers what a clipboard representation accepts: the syntax of its type identifier, creation from
 * an owned file, and import of a file by path under a byte limit. The import test makes one kind
 * of source in a fresh folder, imports it, and compares the store's listing before and after, so a
 * released import and a failed one must both leave the store as it was. Failures are read through
 * a helper that turns the thrown clipboard failure into its case.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "VantelyClipboard/RemoteClipboardLimits.hpp"
#include "VantelyClipboard/RemoteClipboardRepresentation.hpp"
#include "VantelyClipboard/RemoteClipboardTransferError.hpp"
#include "tests/VantelyClipboard/ClipboardTests.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

using namespace clipboard_tests;

// Nothing means the operation returned normally. Expectations placed inside the operation after
// the throwing call therefore run only for rows that succeed.
std::optional<RemoteClipboardTransferError> clipboardFailureOf(const std::function<void()>& operation) {
    return testing::failureCaseOf<RemoteClipboardTransferError>(operation);
}

TEST(RemoteClipboardTypeIdentifier, AcceptsOnlyShortAsciiLettersDigitsDotsAndHyphens) {
    struct Row {
        const char* label;
        std::string identifier;
        bool valid;
    };
    // The row with a NUL byte gives its length, 6 + 1 + 4 = 11, because a plain literal would end
    // at "public", which is a valid identifier. The accented letter is two bytes, both outside
    // ASCII.
    const Row rows[] = {
        {"a file URL", "public.file-url", true},
        {"a promised file URL", "com.apple.pasteboard.promised-file-url", true},
        {"letters of both cases and digits", "Org.Example.Type2-v10", true},
        {"one letter", "a", true},
        {"255 bytes", std::string(255, 'a'), true},
        {"256 bytes", std::string(256, 'a'), false},
        {"empty", "", false},
        {"an underscore", "public.utf8_plain_text", false},
        {"a space", "public.plain text", false},
        {"a non-ASCII letter", "public.t\xC3\xA9xt", false},
        {"a slash", "public/text", false},
        {"a plus", "public.text+xml", false},
        {"a NUL byte", std::string("public\0text", 11), false},
        {"a trailing newline", "public.text\n", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(RemoteClipboardRepresentation::isValidTypeIdentifier(row.identifier), row.valid);
    }
}

TEST(RemoteClipboardRepresentationCreation, RefusesAnInvalidIdentifierOrNoFile) {
    struct Row {
        const char* label;
        std::string identifier;
        bool withFile;
        std::optional<RemoteClipboardTransferError> failure;
    };
    const Row rows[] = {
        {"a valid identifier and a file", "public.png", true, std::nullopt},
        {"an invalid identifier", "public png", true, RemoteClipboardTransferError::invalidContent},
        {"no file", "public.png", false, RemoteClipboardTransferError::invalidContent},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Without a file this is an empty shared_ptr, which create has to refuse with a failure
        // and not keep for a later caller to dereference.
        const auto file = row.withFile ? ownedFileHolding("image") : nullptr;
        EXPECT_EQ(clipboardFailureOf([&] {
                      const auto representation = RemoteClipboardRepresentation::create(row.identifier, file);
                      EXPECT_EQ(representation.typeIdentifier(), row.identifier);
                      // Pointer equality: the representation shares the file it was given and
                      // makes no copy.
                      EXPECT_EQ(representation.file(), file);
                  }),
                  row.failure);
    }
}

TEST(RemoteClipboardRepresentationCreation, ARefusedFileIsLetGo) {
    auto file = ownedFileHolding("refused");
    // Copied before the move below, after which the pointer can no longer be followed.
    const auto url = file->url();
    // The move gives up the test's own reference. With a copy the file would stay alive here and
    // the last check would fail.
    EXPECT_EQ(clipboardFailureOf([&] { RemoteClipboardRepresentation::create("bad type", std::move(file)); }),
              RemoteClipboardTransferError::invalidContent);
    // Called only for its wait: removals are queued, so looking for the file at once would race
    // with them.
    settledStoreEntries();
    EXPECT_FALSE(fs::exists(url));
}

// What the imported path names. For missing and relativePath nothing is created.
enum class Source { fiveBytes, empty, missing, symbolicLink, directory, relativePath };

struct ImportRow {
    const char* label;
    Source source;
    std::string identifier;
    std::int64_t maximumBytes;
    // What the callback passed to importing returns whenever it is asked; true makes the import
    // end as cancelled.
    bool callerGaveUp;
    /// Nothing: imported, with `byteCount`.
    std::optional<RemoteClipboardTransferError> failure;
    std::int64_t byteCount = 0;
};

class RemoteClipboardRepresentationImport : public ::testing::TestWithParam<ImportRow> {
protected:
    // Creates the source as well as naming it. gtest builds a new fixture for each row, so the
    // fixed names never meet an earlier row's files.
    fs::path sourcePath(Source source) const {
        const fs::path folder(folder_.path());
        switch (source) {
        case Source::fiveBytes: folder_.write("five", "12345"); return folder / "five";
        case Source::empty: folder_.write("empty", ""); return folder / "empty";
        case Source::missing: return folder / "missing";
        case Source::symbolicLink:
            // The target would import without trouble under the row's limit of 5, so the failure
            // can come only from the link itself.
            folder_.write("target", "12345");
            fs::create_symlink(folder / "target", folder / "link");
            return folder / "link";
        case Source::directory: fs::create_directory(folder / "directory"); return folder / "directory";
        // Nothing is created for this row, so its invalidContent, where a missing file gives
        // storageFailure, shows that a path that is not absolute is refused before it is opened.
        case Source::relativePath: return "five";
        }
        // Reached only by a value outside the enumerators.
        return {};
    }

    testing::TemporaryDirectory folder_;
};

// One row runs per test, and the first failing check decides its case. A directory gives
// invalidContent while a symbolic link gives storageFailure, so the two are not interchangeable to
// callers.
TEST_P(RemoteClipboardRepresentationImport, ChecksItsArgumentsBeforeOpeningAndMapsTheStoresFailures) {
    const auto& row = GetParam();
    SCOPED_TRACE(row.label);
    const auto url = sourcePath(row.source);
    const auto storeBefore = settledStoreEntries();
    EXPECT_EQ(clipboardFailureOf([&] {
                  // The representation dies at the end of this lambda, so a successful import has
                  // released its stored copy before the final listing.
                  const auto representation = RemoteClipboardRepresentation::importing(
                      url, row.identifier, row.maximumBytes, [&] { return row.callerGaveUp; });
                  EXPECT_EQ(representation.typeIdentifier(), row.identifier);
                  EXPECT_EQ(representation.file()->byteCount(), row.byteCount);
                  // Reads the stored copy and the source separately, so a copy of the right length
                  // with other bytes would still fail.
                  EXPECT_EQ(fileContents(representation.file()->url()), fileContents(url));
              }),
              row.failure);
    EXPECT_EQ(settledStoreEntries(), storeBefore);
}

// Limits from 0 up to and including this value are accepted, and the rows step one past either
// end, to -1 and to this value plus one. Against the file's size the limit is inclusive too: five
// bytes pass under 5 and are tooLarge under 4.
constexpr std::int64_t largestImportLimit = RemoteClipboardLimits::maximumBytes;
constexpr auto importRefused = RemoteClipboardTransferError::invalidContent;

// A missing file would fail with storageFailure once opened: invalidContent
// for it shows the arguments were refused first.
INSTANTIATE_TEST_SUITE_P(
    Rows, RemoteClipboardRepresentationImport,
    ::testing::Values(
        ImportRow{"the largest limit", Source::fiveBytes, "public.data", largestImportLimit, false, std::nullopt, 5},
        ImportRow{"a limit of exactly the file's size", Source::fiveBytes, "public.data", 5, false, std::nullopt, 5},
        ImportRow{"an empty file under a zero limit", Source::empty, "public.data", 0, false, std::nullopt, 0},
        ImportRow{"a limit one byte short", Source::fiveBytes, "public.data", 4, false,
                  RemoteClipboardTransferError::tooLarge},
        ImportRow{"one byte above the largest limit", Source::missing, "public.data", largestImportLimit + 1, false,
                  importRefused},
        ImportRow{"a limit of -1", Source::missing, "public.data", -1, false, importRefused},
        ImportRow{"the most negative limit", Source::missing, "public.data",
                  std::numeric_limits<std::int64_t>::min(), false, importRefused},
        ImportRow{"an invalid identifier", Source::missing, "public data", 5, false, importRefused},
        ImportRow{"a missing file with valid arguments", Source::missing, "public.data", 5, false,
                  RemoteClipboardTransferError::storageFailure},
        ImportRow{"a symbolic link", Source::symbolicLink, "public.data", 5, false,
                  RemoteClipboardTransferError::storageFailure},
        ImportRow{"a directory", Source::directory, "public.data", 5, false, importRefused},
        ImportRow{"a relative path", Source::relativePath, "public.data", 5, false, importRefused},
        ImportRow{"the caller gave up", Source::fiveBytes, "public.data", 5, true,
                  RemoteClipboardTransferError::cancelled}),
    [](const ::testing::TestParamInfo<ImportRow>& info) { return "row" + std::to_string(info.index); });

}  // namespace
}  // namespace vantely
