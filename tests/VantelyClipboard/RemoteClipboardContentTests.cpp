/*
 * Builds clipboard contents from small shape tables and checks either which rule refuses them or
 * that the items come back unchanged. A row gives items as type names with a size class; the
 * fixture turns that shape into representations, and the test hands them to
 * RemoteClipboardContent::create. Files are made once for the suite and shared, so rows near the
 * byte limit cost no further writing. A separate test checks that printing reveals neither bytes
 * nor type identifiers.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "VantelyClipboard/RemoteClipboardContent.hpp"
#include "VantelyClipboard/RemoteClipboardLimits.hpp"
#include "VantelyClipboard/RemoteClipboardTransferError.hpp"
#include "tests/VantelyClipboard/ClipboardTests.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

using namespace clipboard_tests;

/// The size of a representation's file; two of halfTheLimit make exactly
/// the byte limit.
enum class Size { empty, oneByte, halfTheLimit };

// Holds a size class and not a file, because gtest evaluates the rows while it registers the
// tests, before SetUpTestSuite has made any file.
struct RepresentationShape {
    std::string type;
    // Empty by default, so rows about types or counts can name a type alone and add nothing to the
    // byte total.
    Size size = Size::empty;
};
using ItemShape = std::vector<RepresentationShape>;

/// `count` representations of distinct types, each of `size`.
ItemShape distinctTypes(std::size_t count, Size size = Size::empty) {
    ItemShape item;
    // The index keeps the names apart, public.type-0, public.type-1 and so on, so a row about
    // counts cannot fail for a duplicate type instead.
    for (std::size_t index = 0; index < count; ++index) item.push_back({"public.type-" + std::to_string(index), size});
    return item;
}

// Every item is a copy of one shape, so types repeat across items but never within one: itemsOf(4,
// 16) is 64 representations with 16 distinct names.
std::vector<ItemShape> itemsOf(std::size_t count, std::size_t representationsEach, Size size = Size::empty) {
    return std::vector<ItemShape>(count, distinctTypes(representationsEach, size));
}

// With itemsOf(4, 16) and distinctTypes(1) this makes 65 representations in five items, few enough
// items that only the total can be at fault.
std::vector<ItemShape> withExtraItem(std::vector<ItemShape> items, ItemShape extra) {
    items.push_back(std::move(extra));
    return items;
}

struct ContentRow {
    const char* label;
    std::vector<ItemShape> items;
    /// Nothing: built, with `byteCount`.
    std::optional<RemoteClipboardTransferError> failure;
    std::int64_t byteCount = 0;
};

class RemoteClipboardContentBuilding : public ::testing::TestWithParam<ContentRow> {
protected:
    static void SetUpTestSuite() {
        // The order must follow the enumerators of Size, since itemsFor uses their values as
        // indexes: empty is 0, oneByte 1, halfTheLimit 2.
        files_.emplace_back(ownedFileOfSize(0));
        files_.emplace_back(ownedFileOfSize(1));
        // The rows that expect a total of exactly the limit need it to be even, as this division
        // would drop an odd byte.
        files_.emplace_back(ownedFileOfSize(RemoteClipboardLimits::maximumBytes / 2));
    }
    // Without this the static vector would hold the files until static destruction at the end of
    // the process.
    static void TearDownTestSuite() { files_.clear(); }

    // Runs outside the test's failure capture, so shapes may use only valid type identifiers: a
    // refused one would throw from here and not count as the row's failure.
    static std::vector<RemoteClipboardContent::Item> itemsFor(const std::vector<ItemShape>& shapes) {
        std::vector<RemoteClipboardContent::Item> items;
        for (const auto& shape : shapes) {
            // Done even for a shape without representations, which is how the row with an empty
            // second item gets that item as far as create.
            auto& item = items.emplace_back();
            for (const auto& representation : shape)
                item.push_back(RemoteClipboardRepresentation::create(
                    representation.type, files_[static_cast<std::size_t>(representation.size)]));
        }
        return items;
    }

    /// One file per Size, shared by every representation of that size.
    static inline std::vector<std::shared_ptr<OwnedFile>> files_;
};

// Keeps the nesting by item, so a comparison notices representations moved between items as well
// as reordered ones, and gtest can show the names on a mismatch.
std::vector<std::vector<std::string>> typesOf(const std::vector<RemoteClipboardContent::Item>& items) {
    std::vector<std::vector<std::string>> types;
    for (const auto& item : items) {
        auto& itemTypes = types.emplace_back();
        for (const auto& representation : item) itemTypes.push_back(representation.typeIdentifier());
    }
    return types;
}

TEST_P(RemoteClipboardContentBuilding, KeepsTheItemsOrFailsAtTheFirstBrokenRule) {
    const auto& row = GetParam();
    SCOPED_TRACE(row.label);
    const auto items = itemsFor(row.items);
    std::optional<RemoteClipboardContent> content;
    EXPECT_EQ(testing::failureCaseOf<RemoteClipboardTransferError>(
                  [&] { content.emplace(RemoteClipboardContent::create(items)); }),
              row.failure);
    if (!row.failure) {
        // The expectation above does not stop the test, so this must, before an empty optional is
        // dereferenced.
        ASSERT_TRUE(content.has_value());
        EXPECT_EQ(content->byteCount(), row.byteCount);
        EXPECT_EQ(typesOf(content->items()), typesOf(items));
        // Compares addresses: the content must hold the very file it was given, not an equal copy.
        // Each row that is built has a representation in its first item, so both calls to front
        // are valid.
        EXPECT_EQ(content->items().front().front().file(), items.front().front().file());
    }
}

constexpr auto invalidContent = RemoteClipboardTransferError::invalidContent;
constexpr auto tooLarge = RemoteClipboardTransferError::tooLarge;
constexpr std::int64_t limit = RemoteClipboardLimits::maximumBytes;

// Rows that break two rules pin the order of the checks. Sixty-five halves of the limit are far
// too many bytes, yet give invalidContent, so the count comes before the bytes. Duplicates and
// bytes are then judged item by item: two halves and one byte give tooLarge when the duplicate is
// in a later item, and invalidContent when it is in an earlier one.
INSTANTIATE_TEST_SUITE_P(
    Rows, RemoteClipboardContentBuilding,
    ::testing::Values(
        ContentRow{"sixteen items of one representation", itemsOf(16, 1), std::nullopt, 0},
        ContentRow{"seventeen items", itemsOf(17, 1), invalidContent},
        ContentRow{"no item", {}, invalidContent},
        ContentRow{"an empty item after a full one", {distinctTypes(1), {}}, invalidContent},
        ContentRow{"four items of sixteen, sixty-four in all", itemsOf(4, 16), std::nullopt, 0},
        ContentRow{"a sixty-fifth representation in a fifth item", withExtraItem(itemsOf(4, 16), distinctTypes(1)),
                   invalidContent},
        ContentRow{"a sixty-fifth representation in the first item",
                   withExtraItem(itemsOf(3, 16), distinctTypes(17)), invalidContent},
        ContentRow{"sixty-five representations over the byte limit: the count fails first",
                   withExtraItem(itemsOf(4, 16, Size::halfTheLimit), distinctTypes(1)), invalidContent},
        ContentRow{"one item offering a type twice", {{{"public.png"}, {"public.png"}}}, invalidContent},
        ContentRow{"types differing only in case", {{{"public.png"}, {"public.PNG"}}}, std::nullopt, 0},
        ContentRow{"two items offering the same type once each", {{{"public.png"}}, {{"public.png"}}}, std::nullopt,
                   0},
        ContentRow{"every representation counted", {{{"a", Size::oneByte}, {"b", Size::oneByte}}, {{"a", Size::oneByte}}},
                   std::nullopt, 3},
        ContentRow{"exactly the byte limit", {{{"a", Size::halfTheLimit}}, {{"a", Size::halfTheLimit}}}, std::nullopt,
                   limit},
        ContentRow{"an empty representation once the limit is reached",
                   {{{"a", Size::halfTheLimit}}, {{"a", Size::halfTheLimit}, {"b", Size::empty}}}, std::nullopt,
                   limit},
        ContentRow{"one byte over, at the last representation",
                   {{{"a", Size::halfTheLimit}}, {{"a", Size::halfTheLimit}, {"b", Size::oneByte}}}, tooLarge},
        ContentRow{"the crossing representation fails before a later item's duplicate",
                   {{{"a", Size::halfTheLimit}}, {{"a", Size::halfTheLimit}, {"b", Size::oneByte}}, {{"c"}, {"c"}}},
                   tooLarge},
        ContentRow{"an earlier item's duplicate fails before the bytes",
                   {{{"c"}, {"c"}}, {{"a", Size::halfTheLimit}}, {{"a", Size::halfTheLimit}, {"b", Size::oneByte}}},
                   invalidContent}),
    [](const ::testing::TestParamInfo<ContentRow>& info) { return "row" + std::to_string(info.index); });

TEST(RemoteClipboardContentPrinting, PrintsOnlyTheTypeName) {
    const auto representation = RemoteClipboardRepresentation::create("public.utf8-plain-text", ownedFileHolding("secret"));
    const auto content = RemoteClipboardContent::create({{representation}});
    std::ostringstream streamed;
    streamed << representation << " " << content;
    EXPECT_EQ(streamed.str(), "RemoteClipboardRepresentation(redacted) RemoteClipboardContent(redacted)");
    // gtest prints values this way in its failure messages, so the redaction has to hold here as
    // well as on a plain stream.
    EXPECT_EQ(::testing::PrintToString(representation), "RemoteClipboardRepresentation(redacted)");
    EXPECT_EQ(::testing::PrintToString(content), "RemoteClipboardContent(redacted)");
}

}  // namespace
}  // namespace vantely
