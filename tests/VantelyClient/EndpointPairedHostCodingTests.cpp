/*
 * Checks the JSON form of a paired host in both directions against one fixed pair of UUIDs. The
 * encoder's text goes to a Python process, so a parser independent of this code base judges it,
 * and is then decoded back to the same value. Decoding is judged by a table of documents, where a
 * helper turns a thrown decoding error into a value that can be compared with the expected kind.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Core/UUID.hpp"
#include "VantelyClient/RemotePairedHost.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

constexpr std::size_t pairedHostTestDocumentBytes = 4096;

const RemotePairedHost& pairedHostForCoding() {
    // The parse results are dereferenced without a check, so both literals must stay well-formed
    // UUIDs. The first one contains letters, which makes letter case matter in the tests below.
    static const RemotePairedHost host{*UUID::parse("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"),
                                       *UUID::parse("11111111-2222-4333-8444-555555555555")};
    return host;
}

TEST(RemotePairedHostCoding, EncodesExactlyTwoUUIDKeysThatPythonReads) {
    const auto document = coding::encode(pairedHostForCoding()).dump();
    // The script prints the sorted keys, so key order does not matter but a third key would change
    // the first line. Python prints UUIDs in lower case, hence 0F1E2D3C is expected back as
    // 0f1e2d3c.
    const auto read = testing::runProcess({"/usr/bin/python3", "-c",
                                           "import json,sys,uuid\n"
                                           "d=json.loads(sys.stdin.read())\n"
                                           "print(type(d).__name__,*sorted(d))\n"
                                           "for k in ('groupID','hostID'): print(uuid.UUID(d[k]))\n"},
                                          document);
    ASSERT_EQ(read.exitCode, 0) << document;
    EXPECT_EQ(read.output,
              "dict groupID hostID\n"
              "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\n"
              "11111111-2222-4333-8444-555555555555\n")
        << document;
    EXPECT_EQ(coding::decodeJSON<RemotePairedHost>(document, pairedHostTestDocumentBytes), pairedHostForCoding());
}

/// The decoder's failure kind for `document`, or nothing when it decoded.
std::optional<coding::DecodingErrorKind> pairedHostDecodingFailure(const std::string& document) {
    // Exceptions of other types are not caught, so they escape and fail the test instead of
    // passing for a decoding result.
    try {
        coding::decodeJSON<RemotePairedHost>(document, pairedHostTestDocumentBytes);
    } catch (const coding::DecodingError& error) {
        return error.kind();
    }
    return std::nullopt;
}

TEST(RemotePairedHostCoding, DecodesWhatTheDecoderAcceptsAndNothingElse) {
    using Kind = coding::DecodingErrorKind;
    struct Row {
        const char* label;
        std::string document;
        std::optional<Kind> failure;
    };
    // The lower-case row must stay first, because `rows[0]` is decoded again after the loop to
    // check its value and not just its success.
    const Row rows[] = {
        {"lower-case UUIDs",
         R"({"groupID":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","hostID":"11111111-2222-4333-8444-555555555555"})",
         std::nullopt},
        {"an unknown key beside the two",
         R"({"groupID":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","hostID":"11111111-2222-4333-8444-555555555555","x":1})",
         std::nullopt},
        {"hostID missing", R"({"groupID":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"})", Kind::keyNotFound},
        {"groupID not a UUID", R"({"groupID":"group","hostID":"11111111-2222-4333-8444-555555555555"})",
         Kind::dataCorrupted},
        {"hostID a number", R"({"groupID":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","hostID":7})", Kind::typeMismatch},
        {"hostID null", R"({"groupID":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","hostID":null})", Kind::typeMismatch},
        {"an array", R"(["0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"])", Kind::typeMismatch},
        {"not JSON", R"({"groupID":)", Kind::dataCorrupted},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(pairedHostDecodingFailure(row.document), row.failure);
    }
    EXPECT_EQ(coding::decodeJSON<RemotePairedHost>(rows[0].document, pairedHostTestDocumentBytes),
              pairedHostForCoding());
}

}  // namespace
}  // namespace vantely
