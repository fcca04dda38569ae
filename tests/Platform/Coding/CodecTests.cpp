/*
 * Pins down the JSON coding that each type's codingFields drives: the exact text canonicalJSON
 * writes, the documents decodeJSON accepts, and the error kind a refusal carries. Inner and Outer
 * stand for ordinary records with nested, listed and optional fields. Admit, Note and Dissolve are
 * the alternatives of the variant Change, which is written as an object whose single key is the
 * alternative's caseName. Later tests call encode and decode on single values to probe the limits
 * of numbers.
 */
#include <gtest/gtest.h>

#include "Platform/Coding/Codec.hpp"

namespace vantely::coding {
namespace {

struct Inner {
    std::string name;
    std::optional<std::int64_t> count;
    // Pairs each JSON key with a pointer to its member; a member left out of this tuple would not
    // be coded.
    static constexpr auto codingFields() {
        return std::tuple{field("name", &Inner::name), field("count", &Inner::count)};
    }
};

// The fields are deliberately checked against a different order: declared as id, data, mode, port,
// items, extra, but written sorted by key as data, id, items, mode, port.
struct Outer {
    VANTELY_NESTED_ENUM(Mode, fast, careful)
    UUID id;
    Bytes data;
    Mode mode = Mode::fast;
    // The initialiser does not make the key optional when decoding: a document without "port" is
    // refused with keyNotFound. Only the std::optional members may be absent.
    std::uint16_t port = 0;
    std::vector<Inner> items;
    std::optional<Inner> extra;
    static constexpr auto codingFields() {
        return std::tuple{field("id", &Outer::id),       field("data", &Outer::data),
                          field("mode", &Outer::mode),   field("port", &Outer::port),
                          field("items", &Outer::items), field("extra", &Outer::extra)};
    }
};

struct Admit {
    static constexpr std::string_view caseName = "admit";
    UUID deviceID;
    static constexpr auto codingFields() { return std::tuple{field("deviceID", &Admit::deviceID)}; }
};
struct Note {
    static constexpr std::string_view caseName = "note";
    std::string text;
    // The key need not be the member's name: `text` is written under "_0".
    static constexpr auto codingFields() { return std::tuple{field("_0", &Note::text)}; }
};
struct Dissolve {
    static constexpr std::string_view caseName = "dissolve";
    // With no fields the alternative still has a value, an empty object, as in {"dissolve":{}}.
    static constexpr auto codingFields() { return std::tuple{}; }
};
using Change = std::variant<Admit, Note, Dissolve>;

// Parsed from lower case while the expected documents hold upper case, so the tests also see the
// change of case on output.
const UUID sampleID = *UUID::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff");

TEST(Codec, CanonicalFormSortsKeysOmitsAbsentAndKeepsSlashes) {
    // The bytes fb ff are the bits 111110 111111 1111, which Base64 turns into "+/8=". Both this
    // and the name "a/b é" therefore put a slash in the output, which must not be escaped, and the
    // é must stay as it is.
    Outer value{sampleID, Bytes{0xfb, 0xff}, Outer::Mode::careful, 443, {{"a/b é", 3}, {"z", std::nullopt}}, {}};
    EXPECT_EQ(canonicalJSON(value),
              R"({"data":"+/8=","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","items":[{"count":3,"name":"a/b é"},)"
              R"({"name":"z"}],"mode":"careful","port":443})");
}

TEST(Codec, DecodingIgnoresUnknownKeysAndReadsLowerCaseUUIDs) {
    // The null for "extra" reads as an absent value, and "zz" is dropped, so neither appears when
    // the value is written again below.
    auto value = decodeJSON<Outer>(
        R"({"zz":1,"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","data":"","mode":"fast","port":0,"items":[],"extra":null})",
        1024);
    EXPECT_EQ(value.id, sampleID);
    EXPECT_TRUE(value.data.empty());
    EXPECT_FALSE(value.extra.has_value());
    EXPECT_EQ(canonicalJSON(value), R"({"data":"","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","items":[],"mode":"fast","port":0})");
}

TEST(Codec, RefusesMalformedDocuments) {
    // Holds every required key but the port, so a row that appends only a port fails because of
    // that port alone.
    const std::string valid = R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","data":"AA==","mode":"fast","items":[])";
    // The kinds separate form from value. A port of 1.0 or "1" has the wrong form and is a
    // typeMismatch, even where the number is whole; 65536, one more than 16 bits hold, is an
    // integer that does not fit and is dataCorrupted. So are a bad UUID, Base64 text or
    // enumeration name, and text that is not JSON.
    struct Case {
        std::string document;
        DecodingErrorKind kind;
    } cases[] = {
        {"{" + valid + "}", DecodingErrorKind::keyNotFound},                       // port missing
        {"{" + valid + R"(,"port":1.5})", DecodingErrorKind::typeMismatch},        // fraction
        {"{" + valid + R"(,"port":1.0})", DecodingErrorKind::typeMismatch},        // float form
        {"{" + valid + R"(,"port":65536})", DecodingErrorKind::dataCorrupted},     // out of range
        {"{" + valid + R"(,"port":-1})", DecodingErrorKind::dataCorrupted},        // negative
        {"{" + valid + R"(,"port":"1"})", DecodingErrorKind::typeMismatch},        // string
        {"[" + valid + "]", DecodingErrorKind::dataCorrupted},                     // not JSON
        {"[]", DecodingErrorKind::typeMismatch},                                   // not an object
        {R"({"id":"nope","data":"AA==","mode":"fast","port":1,"items":[]})", DecodingErrorKind::dataCorrupted},
        {R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","data":"AA=","mode":"fast","port":1,"items":[]})",
         DecodingErrorKind::dataCorrupted},
        {R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","data":"AA==","mode":"Fast","port":1,"items":[]})",
         DecodingErrorKind::dataCorrupted},
        {"", DecodingErrorKind::dataCorrupted},
        // Numbers beyond a double, where the parser throws an error of another kind.
        {"{" + valid + R"(,"port":1e400})", DecodingErrorKind::dataCorrupted},
        {"{" + valid + R"(,"port":-2E401})", DecodingErrorKind::dataCorrupted},
        {"2E401", DecodingErrorKind::dataCorrupted},
        // The parser would stop at a NUL and never see what follows it.
        {"{" + valid + R"(,"port":1})" + std::string(1, '\0') + "garbage", DecodingErrorKind::dataCorrupted},
        {std::string("{\0}", 3), DecodingErrorKind::dataCorrupted},
    };
    for (const auto& c : cases) {
        try {
            // The limit of 4096 is well above the length of each row, so no refusal here comes
            // from size.
            decodeJSON<Outer>(c.document, 4096);
            ADD_FAILURE() << "decoded: " << c.document;
        } catch (const DecodingError& error) {
            // Only DecodingError is caught, so an exception of another type escapes the loop and
            // fails the test.
            EXPECT_EQ(error.kind(), c.kind) << c.document << " -> " << error.what();
        }
    }
}

TEST(Codec, RefusesOversizedDocumentBeforeParsing) {
    EXPECT_THROW(parseBounded(std::string(2000, ' '), 1999), DecodingError);
    // 1998 blanks and two braces make exactly 2000, so a document as long as the limit is still
    // accepted.
    EXPECT_NO_THROW(parseBounded(std::string(1998, ' ') + "{}", 2000));
}

TEST(Codec, ParseErrorsDoNotQuoteTheInput) {
    // The three fail at different places: inside an unclosed string, at a number too large for a
    // double, and at text after a complete object.
    for (const char* document : {R"({"secret":"hunter2)", R"({"secret":"hunter2","n":1e400})",
                                 R"({"secret":"hunter2"} hunter2)"}) {
        try {
            parseBounded(document, 100);
            ADD_FAILURE() << document;
        } catch (const DecodingError& error) {
            EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos) << error.what();
        }
    }
}

TEST(Codec, OneKeyEnumerationsRoundTripAndIgnoreUnknownKeys) {
    EXPECT_EQ(canonicalJSON(Change{Admit{sampleID}}), R"({"admit":{"deviceID":"6F9619FF-8B86-D011-B42D-00C04FC964FF"}})");
    EXPECT_EQ(canonicalJSON(Change{Note{"hi"}}), R"({"note":{"_0":"hi"}})");
    EXPECT_EQ(canonicalJSON(Change{Dissolve{}}), R"({"dissolve":{}})");
    // Decoding looks for known case names, so "other" is passed over and does not count as a
    // second key.
    EXPECT_TRUE(std::holds_alternative<Dissolve>(decodeJSON<Change>(R"({"dissolve":{},"other":1})", 100)));
    EXPECT_EQ(std::get<Note>(decodeJSON<Change>(R"({"note":{"_0":"x"}})", 100)).text, "x");
}

TEST(Codec, OneKeyEnumerationsNeedExactlyOneCaseKey) {
    // No key, only an unknown key, and two known keys: the first two count as none, so all three
    // give the same message.
    for (const char* document : {"{}", R"({"other":{}})", R"({"dissolve":{},"note":{"_0":"x"}})"}) {
        try {
            decodeJSON<Change>(document, 100);
            ADD_FAILURE() << document;
        } catch (const DecodingError& error) {
            EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
            EXPECT_EQ(error.kind(), DecodingErrorKind::typeMismatch);
        }
    }
    // The value under the case key must be an object, even for an alternative without fields.
    EXPECT_THROW(decodeJSON<Change>(R"({"dissolve":[]})", 100), DecodingError);
    EXPECT_THROW(decodeJSON<Change>(R"({"dissolve":null})", 100), DecodingError);
}

TEST(Codec, IntegerLimits) {
    EXPECT_EQ(decode<std::int64_t>(JSON::parse("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(decode<std::uint64_t>(JSON::parse("18446744073709551615")), std::numeric_limits<std::uint64_t>::max());
    // This is 2^63, one above the signed maximum, though an unsigned 64-bit integer holds it. The
    // next line does the same with 2^64, one above the unsigned maximum.
    EXPECT_THROW(decode<std::int64_t>(JSON::parse("9223372036854775808")), DecodingError);
    EXPECT_THROW(decode<std::uint64_t>(JSON::parse("18446744073709551616")), DecodingError);
    EXPECT_THROW(decode<std::uint64_t>(JSON::parse("-1")), DecodingError);
    // Worth 1000, but written with an exponent, which makes it a floating-point number; decoding
    // to double accepts the same text.
    EXPECT_THROW(decode<std::int64_t>(JSON::parse("1e3")), DecodingError);
}

TEST(Codec, FloatingPointNumbers) {
    EXPECT_EQ(decode<double>(JSON::parse("12.5")), 12.5);
    // A JSON integer is accepted for a double, while the reverse is refused.
    EXPECT_EQ(decode<double>(JSON::parse("-3")), -3.0);
    EXPECT_EQ(decode<double>(JSON::parse("1e3")), 1000.0);
    EXPECT_THROW(decode<double>(JSON::parse("\"12.5\"")), DecodingError);
    EXPECT_THROW(decode<double>(JSON::parse("true")), DecodingError);
    EXPECT_EQ(dumpCanonical(encode(7.25)), "7.25");
    // JSON has no way to write NaN or infinity, so encoding throws instead of producing a document
    // nobody can read.
    EXPECT_THROW(encode(std::numeric_limits<double>::quiet_NaN()), EncodingError);
    EXPECT_THROW(encode(std::numeric_limits<double>::infinity()), EncodingError);
}

TEST(Codec, InvalidUTF8CannotBeEncoded) {
    // The byte 0xff occurs nowhere in valid UTF-8.
    Inner bad{std::string("\xff"), std::nullopt};
    EXPECT_THROW(canonicalJSON(bad), EncodingError);
}

}  // namespace
}  // namespace vantely::coding
