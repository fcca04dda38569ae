/*
 * Checks when clipboard metadata, a list of items that each list their type identifiers, counts as
 * referring to files, and when two metadata values are equal. The question about files is asked of
 * a whole clipboard and of one item's types. The tests share no state, and each row carries its
 * own metadata.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VantelyClipboard/RemoteClipboardMetadata.hpp"

namespace vantely {
namespace {

// One matching identifier in any item is enough, and only the whole name matches:
// "public.file-url" does, while "public.file" and "public.file-url2" do not.
TEST(RemoteClipboardMetadataFileReferences, FindsTheFileTypesByExactName) {
    struct Row {
        const char* label;
        RemoteClipboardMetadata metadata;
        bool referencesFiles;
    };
    // The braces nest as metadata, list of items, item. So {} has no item at all, while {{{}}} has
    // one item without types.
    const Row rows[] = {
        {"a file URL beside plain text", {{{"public.file-url", "public.utf8-plain-text"}}}, true},
        {"only image and text types", {{{"public.png", "public.utf8-plain-text"}, {"public.jpeg"}}}, false},
        {"the icon of copied files", {{{"com.apple.icns"}}}, true},
        {"a promised file URL", {{{"com.apple.pasteboard.promised-file-url"}}}, true},
        {"a promised file's content type", {{{"com.apple.pasteboard.promised-file-content-type"}}}, true},
        {"a file promise identifier", {{{"com.apple.pasteboard.NSFilePromiseID"}}}, true},
        {"a file URL in the second item", {{{"public.png"}, {"public.file-url"}}}, true},
        {"a file URL in other case", {{{"Public.File-URL"}}}, false},
        {"a file URL with a suffix", {{{"public.file-url2"}}}, false},
        {"a file URL's prefix", {{{"public.file"}}}, false},
        {"a promise identifier in lower case", {{{"com.apple.pasteboard.nsfilepromiseid"}}}, false},
        {"no item", {}, false},
        {"an item without types", {{{}}}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.metadata.referencesFiles(), row.referencesFiles);
    }
}

TEST(RemoteClipboardMetadataFileReferences, JudgesOneItemByItsTypes) {
    // The file type stands second, so a check of the first identifier alone would fail here.
    EXPECT_TRUE(RemoteClipboardMetadata::referencesFiles({"public.utf8-plain-text", "public.file-url"}));
    EXPECT_FALSE(RemoteClipboardMetadata::referencesFiles({"public.utf8-plain-text"}));
    EXPECT_FALSE(RemoteClipboardMetadata::referencesFiles({}));
}

TEST(RemoteClipboardMetadataEquality, ComparesItemsAndIdentifiersInOrder) {
    const RemoteClipboardMetadata metadata{{{"public.png", "public.tiff"}, {"public.utf8-plain-text"}}};
    struct Row {
        const char* label;
        RemoteClipboardMetadata other;
        bool equal;
    };
    // The merged row keeps the same three identifiers in the same order, so only the boundary
    // between the items tells it apart.
    const Row rows[] = {
        {"the same items", {{{"public.png", "public.tiff"}, {"public.utf8-plain-text"}}}, true},
        {"identifiers swapped in an item", {{{"public.tiff", "public.png"}, {"public.utf8-plain-text"}}}, false},
        {"items swapped", {{{"public.utf8-plain-text"}, {"public.png", "public.tiff"}}}, false},
        {"an identifier of other case", {{{"public.PNG", "public.tiff"}, {"public.utf8-plain-text"}}}, false},
        {"an item fewer", {{{"public.png", "public.tiff"}}}, false},
        {"the items merged", {{{"public.png", "public.tiff", "public.utf8-plain-text"}}}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(metadata == row.other, row.equal);
    }
}

}  // namespace
}  // namespace vantely
