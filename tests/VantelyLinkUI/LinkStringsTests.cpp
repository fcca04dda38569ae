/*
 * Checks how texts are loaded and looked up by writing real bundle folders to a temporary
 * directory and reading them back with LinkStrings::load. A load gives either the whole set of
 * texts or an empty one, and a lookup without a text returns its key, so a rejected file shows up
 * as size zero or as the key itself. The choice of language is tested apart from that, through an
 * injected lookup function, so those cases don't depend on the real environment. The location
 * tests hand candidate parent folders to the bundle; one of them needs the real bundle to be
 * present at a standard location.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantelyLinkUI/LinkStrings.hpp"
#include "tests/support/Subprocess.hpp"

// The window application's texts: where their bundle is found, which
// language file is read, and that a missing key, or a file that is broken or
// too long, shows keys rather than failing.

namespace vantely {
namespace {

namespace fs = std::filesystem;

// A texts bundle folder in a temporary directory, with language files as a
// test writes them.
class LinkStringsBundleFolder {
public:
    // The Localizable folder is made either way, so an unmarked folder differs from a proper
    // bundle only by its missing marker file.
    explicit LinkStringsBundleFolder(bool withMarker = true) {
        fs::create_directories(directory() / "Localizable");
        if (withMarker) {
            std::ofstream(directory() / ResourceBundleLocation::markerFileName) << "VantelyLink_VantelyLinkUI\n";
        }
    }

    // locate() searches inside candidate folders and therefore gets parent(), while load() takes
    // the bundle folder itself, directory().
    fs::path parent() const { return root_.path(); }
    fs::path directory() const { return parent() / LinkStrings::bundle.folderName(); }
    fs::path file(const std::string& language) const { return directory() / "Localizable" / (language + ".json"); }

    // Binary mode keeps the bytes as given, which the NUL, invalid UTF-8 and exact size cases rely
    // on. A second write replaces the first, and the temporary stream closes at the end of the
    // statement, so the file is complete before it is loaded.
    void write(const std::string& language, const std::string& contents) const {
        std::ofstream(file(language), std::ios::binary) << contents;
    }

private:
    testing::TemporaryDirectory root_;
};

TEST(LinkStringsLookup, AKeyShowsItsTextAndAKeyWithoutOneShowsItself) {
    LinkStringsBundleFolder folder;
    folder.write("en", R"({"pair.add": "Add Device", "empty": "", "pair.add.more": "More"})");
    const auto strings = LinkStrings::load(folder.directory(), "en");
    struct Lookup {
        const char* key;
        const char* shown;
    };
    // "pair" and "pair.add." are near misses of real keys and must not match by prefix. "empty"
    // does have a text, so it shows as blank and not as its key.
    for (const auto& [key, shown] : {Lookup{"pair.add", "Add Device"}, Lookup{"empty", ""},
                                     Lookup{"pair.add.more", "More"}, Lookup{"pair", "pair"},
                                     Lookup{"pair.add.", "pair.add."}, Lookup{"missing.key", "missing.key"},
                                     Lookup{"", ""}}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(strings.text(key), shown);
    }
    EXPECT_EQ(strings.size(), 3u);
}

TEST(LinkStringsLookup, NoTextsShowEveryKey) {
    const LinkStrings strings;
    EXPECT_EQ(strings.text("common.done"), "common.done");
    EXPECT_EQ(strings.size(), 0u);
}

struct LinkStringsEnvironmentCase {
    const char* label;
    std::optional<std::string> messages;
    std::optional<std::string> lang;
    std::string language;
    // Comes last with a default so that cases without LC_ALL can leave it out. In all three
    // variables nullopt means unset and "" means set but empty.
    std::optional<std::string> all = std::nullopt;
};

TEST(LinkStringsLanguage, TheLanguageComesFromAllThenTheMessagesLocaleThenLang) {
    // An empty value passes the choice on, but a value that is set decides even when it names no
    // language: "" with LANG "it_IT" gives "it", while "C" with LANG "de_DE.UTF-8" gives "en".
    // Territory, codeset and modifier are cut off and the code is lowercased, so "DE_de" gives
    // "de"; "german_DE" is too long for a code and gives "en".
    const std::vector<LinkStringsEnvironmentCase> cases{
        {"messagesWithTerritoryAndCodeset", "de_DE.UTF-8", std::nullopt, "de"},
        {"messagesBeforeLang", "fr_FR.UTF-8", "de_DE.UTF-8", "fr"},
        {"langAlone", std::nullopt, "sv_SE.UTF-8", "sv"},
        {"emptyMessagesGiveWay", "", "it_IT", "it"},
        {"bareCode", std::nullopt, "nl", "nl"},
        {"modifier", "sr@latin", std::nullopt, "sr"},
        {"threeLetters", "fil_PH.UTF-8", std::nullopt, "fil"},
        {"upperCase", "DE_de", std::nullopt, "de"},
        {"cLocale", "C", "de_DE.UTF-8", "en"},
        {"cLocaleWithCodeset", "C.UTF-8", std::nullopt, "en"},
        {"posix", std::nullopt, "POSIX", "en"},
        {"notACode", "../../etc/passwd", std::nullopt, "en"},
        {"digits", "12_34", std::nullopt, "en"},
        {"tooLong", "german_DE", std::nullopt, "en"},
        {"neitherSet", std::nullopt, std::nullopt, "en"},
        {"bothEmpty", "", "", "en"},
        {"allBeforeBoth", "fr_FR.UTF-8", "de_DE.UTF-8", "pt", "pt_BR.UTF-8"},
        {"emptyAllGivesWay", "fr_FR.UTF-8", std::nullopt, "fr", ""},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        const auto language = linkStringsLanguage([&](const char* name) -> const char* {
            const std::string_view variable(name);
            // Behaves like getenv: null for an unset variable, a pointer to "" for an empty one.
            // The pointer refers into the case itself, which outlives the call. A name other than
            // these three reads as unset.
            const std::optional<std::string>* value = variable == "LC_ALL"        ? &entry.all
                                                       : variable == "LC_MESSAGES" ? &entry.messages
                                                       : variable == "LANG"        ? &entry.lang
                                                                                   : nullptr;
            return value && *value ? (*value)->c_str() : nullptr;
        });
        EXPECT_EQ(language, entry.language);
    }
}

TEST(LinkStringsLanguage, TheLanguageFileIsReadAndEnglishWhenItIsMissing) {
    LinkStringsBundleFolder folder;
    folder.write("en", R"({"greeting": "Hello", "english.only": "Only English"})");
    folder.write("de", R"({"greeting": "Hallo"})");
    struct Choice {
        const char* language;
        const char* greeting;
    };
    // "fr" has no file, so its greeting is the English "Hello". An empty language or one
    // containing a path separator ends at the English file too.
    for (const auto& [language, greeting] : {Choice{"de", "Hallo"}, Choice{"en", "Hello"}, Choice{"fr", "Hello"},
                                             Choice{"", "Hello"}, Choice{"../en", "Hello"}, Choice{"de/x", "Hello"}}) {
        SCOPED_TRACE(language);
        EXPECT_EQ(LinkStrings::load(folder.directory(), language).text("greeting"), greeting);
    }
    // A language file stands alone: what it lacks is not taken from English.
    EXPECT_EQ(LinkStrings::load(folder.directory(), "de").text("english.only"), "english.only");
}

TEST(LinkStringsLanguage, ABrokenLanguageFileGivesNoTextsRatherThanEnglish) {
    LinkStringsBundleFolder folder;
    folder.write("en", R"({"greeting": "Hello"})");
    // The file exists but breaks off after the colon. Only a missing file leads to English, so the
    // result must be the key and not "Hello".
    folder.write("de", R"({"greeting": )");
    EXPECT_EQ(LinkStrings::load(folder.directory(), "de").text("greeting"), "greeting");
}

TEST(LinkStringsLanguage, ABundleWithoutItsEnglishFileHasNoTexts) {
    LinkStringsBundleFolder folder;
    EXPECT_EQ(LinkStrings::load(folder.directory(), "en").size(), 0u);
    EXPECT_EQ(LinkStrings::load(folder.directory() / "missing", "en").size(), 0u);
}

struct LinkStringsMalformedCase {
    const char* label;
    std::string contents;
};

TEST(LinkStringsMalformed, AFileThatIsNotAFlatObjectOfTextsGivesNone) {
    // One bad part rejects the whole file: "nullValue" holds a good "pair.add" beside the null,
    // yet no text may survive. "nulInside" is joined from pieces because a conversion from a plain
    // literal would stop at the NUL. "deepNesting" opens 100,000 arrays, which could exhaust the
    // stack of a parser that recurses for each level.
    const std::vector<LinkStringsMalformedCase> cases{
        {"empty", ""},
        {"notJSON", "pair.add = Add Device"},
        {"truncated", R"({"pair.add": "Add Device")"},
        {"array", R"(["pair.add", "Add Device"])"},
        {"string", R"("Add Device")"},
        {"number", "42"},
        {"null", "null"},
        {"numberValue", R"({"pair.add": 1})"},
        {"nullValue", R"({"pair.add": "Add Device", "other": null})"},
        {"nestedValue", R"({"pair.add": {"text": "Add Device"}})"},
        {"arrayValue", R"({"pair.add": ["Add Device"]})"},
        {"trailingGarbage", R"({"pair.add": "Add Device"} x)"},
        {"nulInside", std::string(R"({"pair.add": "Add)") + std::string(1, '\0') + R"( Device"})"},
        {"invalidUTF8", "{\"pair.add\": \"Add \xff Device\"}"},
        {"deepNesting", std::string(100000, '[') + std::string(100000, ']')},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        LinkStringsBundleFolder folder;
        folder.write("en", entry.contents);
        const auto strings = LinkStrings::load(folder.directory(), "en");
        EXPECT_EQ(strings.size(), 0u);
        EXPECT_EQ(strings.text("pair.add"), "pair.add");
    }
}

// A valid object of exactly `size` bytes: one text, padded with spaces.
std::string linkStringsDocumentOfSize(std::size_t size) {
    // JSON allows whitespace after the value, so the padding changes only the length. The size
    // must be at least the object's 26 bytes; a smaller one would wrap the unsigned subtraction
    // and request an enormous string.
    const std::string object = R"({"pair.add": "Add Device"})";
    return object + std::string(size - object.size(), ' ');
}

TEST(LinkStringsMalformed, AFileAtTheBoundIsReadAndALongerOneIsNot) {
    LinkStringsBundleFolder folder;
    folder.write("en", linkStringsDocumentOfSize(LinkStrings::maximumFileBytes));
    EXPECT_EQ(LinkStrings::load(folder.directory(), "en").text("pair.add"), "Add Device");
    // Just one more space than before, so the length alone decides that the text is gone.
    folder.write("en", linkStringsDocumentOfSize(LinkStrings::maximumFileBytes + 1));
    EXPECT_EQ(LinkStrings::load(folder.directory(), "en").text("pair.add"), "pair.add");
}

TEST(LinkStringsMalformed, AFolderOrAFIFOInPlaceOfTheFileGivesNoTextsWithoutWaiting) {
    LinkStringsBundleFolder folder;
    // This makes en.json itself a directory. It stays empty, so the plain remove below can delete
    // it, which must happen before mkfifo because that fails on an existing path.
    fs::create_directories(folder.file("en"));
    EXPECT_EQ(LinkStrings::load(folder.directory(), "en").size(), 0u);
    fs::remove(folder.file("en"));
    // An ordinary blocking open of a FIFO for reading waits for a writer, and none ever comes
    // here, so such a load would hang the test.
    ASSERT_EQ(::mkfifo(folder.file("en").c_str(), 0600), 0);
    EXPECT_EQ(LinkStrings::load(folder.directory(), "en").size(), 0u);
}

TEST(LinkStringsLocation, TheBundleIsFoundOnlyWithItsMarkerFile) {
    LinkStringsBundleFolder unmarked(false);
    LinkStringsBundleFolder marked;
    const std::vector<fs::path> onlyUnmarked{unmarked.parent()};
    EXPECT_EQ(LinkStrings::bundle.locate(onlyUnmarked), std::nullopt);
    // The empty path and the unmarked folder come first, so locate() has to pass over unsuitable
    // candidates to reach the marked one.
    const std::vector<fs::path> both{fs::path(), unmarked.parent(), marked.parent()};
    EXPECT_EQ(LinkStrings::bundle.locate(both), marked.directory());
}

TEST(LinkStringsLocation, TheBundleBesideTheTestsHoldsTheEnglishTexts) {
    const auto directory = LinkStrings::bundle.locate(ResourceBundleLocation::standardCandidates());
    ASSERT_TRUE(directory.has_value());
    EXPECT_GT(LinkStrings::load(*directory, "en").size(), 0u);
    EXPECT_EQ(linkStrings().text("common.done"), "Done");
}

TEST(LinkStringsLocationDeathTest, AMissingBundleStopsTheProcessWithItsName) {
    // In this style the child process runs the test binary afresh instead of carrying on from the
    // fork, so threads already running in the parent can't disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(LinkStrings::bundle.locateOrAbort({}), "unable to find bundle named VantelyLink_VantelyLinkUI");
}

}  // namespace
}  // namespace vantely
