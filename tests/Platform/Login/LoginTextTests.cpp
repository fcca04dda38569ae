/*
 * Checks the texts that describe the worker to systemd and to the desktop, in both directions.
 * Awkward paths make a round trip: a definition is rendered, the platform's own checker must
 * accept the text without a word, and the reader must give back the same executable. Two tests pin
 * the exact text of a plain definition, and tables list the values that rendering refuses and the
 * hand-written texts that the readers must understand. The round trips need systemd-analyze and
 * desktop-file-validate on the host.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Login/AutostartText.hpp"
#include "Platform/Login/UnitText.hpp"
#include "tests/Platform/Login/LoginTesting.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::login {
namespace {

using namespace login::testing;
using vantely::testing::runProcess;
using vantely::testing::TemporaryDirectory;

/// Executable paths below a scratch folder that the texts must carry as one
/// word, and characters each format reads specially.
const std::vector<std::string> awkwardProgramPaths = {
    "bin/vantely-link",
    "Vantely Link.app folder/vantely link",
    "odd/percent %h and dollar $HOME",
    "odd/backtick ` ampersand & pipe | angles <>",
    "odd/semicolon ; tilde ~ hash # stars * question ?",
    "odd/unicode é ü 名前",
};

/// Variables whose values hold the same kinds of character.
const std::vector<EnvironmentVariable> awkwardVariables = {
    {"VANTELY_LINK_WORKER_POLICY_REVISION", "1"},
    {"VANTELY_ACCESS_SERVICE_URL", "http://127.0.0.1:8443/a%20b?x=$y"},
    {"XDG_DATA_HOME", "/home/a b/\"quoted\" \\ 'single' %d"},
};

// The parameter is a program path relative to a scratch folder that is made anew for each test.
class AwkwardPathTest : public ::testing::TestWithParam<std::string> {
public:
    TemporaryDirectory scratch;

    LoginItemDefinition definition() {
        std::filesystem::path program = scratch.path() + "/" + GetParam();
        // The program has to exist, since systemd-analyze reports a command it cannot find or
        // execute, and that report would fail the test.
        placeProgram(program);
        LoginItemDefinition definition = workerDefinition(program);
        definition.environment = awkwardVariables;
        // Follows the worker's ordinary argument, so quoting is tested on a later word as well as
        // on the executable. It holds both kinds of quote, a backslash, a dollar sign, a percent
        // sign and backticks.
        definition.arguments.push_back("--odd=\"q\" 'a' \\ $HOME %h `x`");
        return definition;
    }
    /// Standard output and error of `command` on `file`, with the scratch
    /// folder as home and private runtime folder.
    std::string outputOf(const std::string& command, const std::filesystem::path& file) {
        std::filesystem::create_directories(scratch.path() + "/runtime");
        // A private runtime folder must be open to its owner alone, as the base directory rules
        // ask.
        std::filesystem::permissions(scratch.path() + "/runtime", std::filesystem::perms::owner_all);
        // `command` becomes part of the shell text, so it may carry options, while the file
        // travels as `$1` and keeps its spaces. The second "sh" only fills `$0`; without it the
        // file would land there and `$1` would be empty.
        auto result = runProcess({"env", "HOME=" + scratch.path(), "XDG_RUNTIME_DIR=" + scratch.path() + "/runtime",
                                  "XDG_CONFIG_HOME=" + scratch.path() + "/config", "sh", "-c", command + " \"$1\" 2>&1",
                                  "sh", file.string()});
        // Empty only when the command was silent and also succeeded: a silent exit with 1 gives
        // "exit status 1", so comparing with "" checks both.
        return result.output + (result.exitCode == 0 ? "" : "exit status " + std::to_string(result.exitCode));
    }
};

TEST_P(AwkwardPathTest, TheUnitVerifiesCleanAndNamesTheExecutable) {
    LoginItemDefinition worker = definition();
    std::string text = renderUnit(worker);
    std::filesystem::create_directories(scratch.path() + "/units");
    // The file keeps the definition's own name, because systemd tells the type of a unit from its
    // suffix.
    std::filesystem::path file = scratch.path() + "/units/" + worker.unitFileName();
    scratch.write("units/" + worker.unitFileName(), text);
    EXPECT_EQ(outputOf("systemd-analyze --user verify", file), "") << text;
    // Undoes the quoting: whatever renderUnit escaped must come back as the very path that went
    // in.
    EXPECT_EQ(unitExecutable(text), worker.executable);
}

TEST_P(AwkwardPathTest, TheAutostartEntryValidatesAndNamesTheExecutable) {
    LoginItemDefinition worker = definition();
    std::string text = renderAutostart(worker);
    scratch.write(worker.autostartFileName(), text);
    EXPECT_EQ(outputOf("desktop-file-validate", scratch.file(worker.autostartFileName())), "") << text;
    AutostartEntry entry = readAutostart(text);
    EXPECT_EQ(entry.executable, worker.executable);
    EXPECT_FALSE(entry.disabled);
}

// No name generator here: the paths hold spaces and slashes, which test names may not, so the
// tests are numbered instead.
INSTANTIATE_TEST_SUITE_P(Paths, AwkwardPathTest, ::testing::ValuesIn(awkwardProgramPaths));

// Each word of the command is quoted, whether it needs it or not, and each variable has its own
// line in the order of the definition. With Restart=on-failure systemd starts a failed worker
// again after 5 s, but an exit with status 75 is left alone.
TEST(LoginTextTest, TheUnitHoldsWhatTheServiceManagerNeeds) {
    std::string text = renderUnit(workerDefinition("/opt/vantely/vantely-link"));
    EXPECT_EQ(text,
              "[Unit]\n"
              "Description=Vantely Link after-login worker\n"
              "\n"
              "[Service]\n"
              "ExecStart=\"/opt/vantely/vantely-link\" \"--after-login-worker\"\n"
              "Environment=\"VANTELY_LINK_WORKER_POLICY_REVISION=1\"\n"
              "Environment=\"XDG_CONFIG_HOME=/home/someone/.config\"\n"
              "Restart=on-failure\n"
              "RestartSec=5\n"
              "RestartPreventExitStatus=75\n"
              "TimeoutStopSec=10\n"
              "\n"
              "[Install]\n"
              "WantedBy=default.target\n");
}

// A desktop entry has no key for environment variables, so env comes first, takes the leading
// NAME=value words and then runs the program.
TEST(LoginTextTest, TheAutostartEntryStartsTheWorkerThroughEnv) {
    std::string text = renderAutostart(workerDefinition("/opt/vantely/vantely-link"));
    EXPECT_EQ(text,
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Vantely Link worker\n"
              "Exec=env \"VANTELY_LINK_WORKER_POLICY_REVISION=1\" \"XDG_CONFIG_HOME=/home/someone/.config\" "
              "\"/opt/vantely/vantely-link\" \"--after-login-worker\"\n"
              "NoDisplay=true\n"
              "X-GNOME-Autostart-enabled=true\n");
}

struct UnrepresentableCase {
    const char* label;
    // Changes one thing in a definition that both renderers otherwise accept, so a refusal can
    // only come from that change.
    std::function<void(LoginItemDefinition&)> spoil;
    // Both default to true, so a row names them only where one of the two formats can carry the
    // value.
    bool unitRefuses = true;
    bool autostartRefuses = true;
};

class UnrepresentableTest : public ::testing::TestWithParam<UnrepresentableCase> {};

TEST_P(UnrepresentableTest, TheTextsRefuseIt) {
    LoginItemDefinition definition = workerDefinition("/opt/vantely/vantely-link");
    GetParam().spoil(definition);
    if (GetParam().unitRefuses)
        EXPECT_THROW(renderUnit(definition), std::invalid_argument);
    else
        EXPECT_NO_THROW(renderUnit(definition));
    if (GetParam().autostartRefuses)
        EXPECT_THROW(renderAutostart(definition), std::invalid_argument);
    else
        EXPECT_NO_THROW(renderAutostart(definition));
}

// Both renderers check fields they do not print: a tab in autostartName stops the unit, and an
// empty description or a bad unit name stops the entry. Of the two byte strings, 0xff and 0xfe
// never occur in UTF-8, and 0xc0 0xaf spells "/" (0x2f) in two bytes where one is required.
INSTANTIATE_TEST_SUITE_P(
    Values, UnrepresentableTest,
    ::testing::Values(
        UnrepresentableCase{"newlineInTheExecutable", [](auto& d) { d.executable = "/opt/a\nb"; }},
        UnrepresentableCase{"relativeExecutable", [](auto& d) { d.executable = "vantely-link"; }},
        UnrepresentableCase{"newlineInAnArgument", [](auto& d) { d.arguments.push_back("a\nb"); }},
        UnrepresentableCase{"carriageReturnInAnArgument", [](auto& d) { d.arguments.push_back("a\rb"); }},
        UnrepresentableCase{"tabInTheName", [](auto& d) { d.autostartName = "a\tb"; }},
        UnrepresentableCase{"newlineInTheDescription", [](auto& d) { d.description = "a\nb"; }},
        UnrepresentableCase{"emptyDescription", [](auto& d) { d.description.clear(); }},
        UnrepresentableCase{"newlineInAValue",
                            [](auto& d) {
                                // Left in, the newline would end the line and let "b" start one of
                                // its own in the file.
                                d.environment.push_back({"X", "a\nb"});
                            }},
        UnrepresentableCase{"deleteInAValue",
                            [](auto& d) {
                                // 0x7f is a control character too, though it lies above the range
                                // below 0x20, so a check of that range alone would miss it.
                                d.environment.push_back({"X", "a\x7f"});
                            }},
        UnrepresentableCase{"bytesThatAreNotUTF8", [](auto& d) { d.arguments.push_back("\xff\xfe"); }},
        UnrepresentableCase{"anOverlongSequence", [](auto& d) { d.arguments.push_back("\xc0\xaf"); }},
        UnrepresentableCase{"aVariableNameWithADigitFirst",
                            [](auto& d) {
                                d.environment.push_back({"1X", "v"});
                            }},
        UnrepresentableCase{"aVariableNameWithAHyphen",
                            [](auto& d) {
                                d.environment.push_back({"A-B", "v"});
                            }},
        UnrepresentableCase{"anEmptyVariableName",
                            [](auto& d) {
                                // Would give the assignment "=v", which names nothing.
                                d.environment.push_back({"", "v"});
                            }},
        UnrepresentableCase{"aUnitNameWithASlash", [](auto& d) { d.unitName = "a/b"; }},
        UnrepresentableCase{"anEmptyUnitName", [](auto& d) { d.unitName.clear(); }},
        // env would take the path for a variable.
        UnrepresentableCase{"anEqualsSignInTheExecutable", [](auto& d) { d.executable = "/opt/a=b/x"; }, false},
        // systemd refuses these in the executable's name, though not in its arguments.
        UnrepresentableCase{"aQuoteInTheExecutable", [](auto& d) { d.executable = "/opt/a\"b"; }, true, false},
        UnrepresentableCase{"anApostropheInTheExecutable", [](auto& d) { d.executable = "/opt/a'b"; }, true, false},
        UnrepresentableCase{"aBackslashInTheExecutable", [](auto& d) { d.executable = "/opt/a\\b"; }, true, false}),
    [](const auto& info) { return std::string(info.param.label); });

struct UnitReadCase {
    const char* label;
    const char* text;
    // Nothing where the text names no executable that can be read.
    std::optional<std::string> executable;
};

class UnitReadTest : public ::testing::TestWithParam<UnitReadCase> {};

TEST_P(UnitReadTest, TheExecutableIsTheFirstWordOfExecStart) {
    EXPECT_EQ(unitExecutable(GetParam().text), GetParam().executable);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UnitReadTest,
    ::testing::Values(UnitReadCase{"unquoted", "[Service]\nExecStart=/usr/bin/worker --x\n", "/usr/bin/worker"},
                      UnitReadCase{"spacesAroundTheEqualsSign", "[Service]\nExecStart = /a/b\n", "/a/b"},
                      UnitReadCase{"quotedWithEscapes", "[Service]\nExecStart=\"/a b/\\\"c\\\\ 100%% $x\" y\n",
                                   "/a b/\"c\\ 100% $x"},
                      UnitReadCase{"inAnotherGroup", "[Unit]\nExecStart=/a/b\n", std::nullopt},
                      UnitReadCase{"noExecStart", "[Service]\nRestart=no\n", std::nullopt},
                      UnitReadCase{"unterminatedQuote", "[Service]\nExecStart=\"/a/b\n", std::nullopt},
                      UnitReadCase{"emptyCommand", "[Service]\nExecStart=\n", std::nullopt},
                      UnitReadCase{"commentedOut", "[Service]\n#ExecStart=/a/b\n", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

struct AutostartReadCase {
    const char* label;
    const char* text;
    std::optional<std::string> executable;
    // Independent of `executable`: an entry that is switched off still tells what it would run.
    bool disabled;
};

class AutostartReadTest : public ::testing::TestWithParam<AutostartReadCase> {};

TEST_P(AutostartReadTest, TheEntrySaysWhatItRunsAndWhetherItIsOn) {
    AutostartEntry entry = readAutostart(GetParam().text);
    EXPECT_EQ(entry.executable, GetParam().executable);
    EXPECT_EQ(entry.disabled, GetParam().disabled);
}

// Two layers of escapes are undone in turn. The quoted row's file holds `"/a b/\\$c\\\\d 5%%"`;
// the string layer halves the backslashes to `"/a b/\$c\\d 5%%"`, the quoting layer then gives `/a
// b/$c\d 5%%`, and `%%` becomes `%`. After env, words with an equals sign are skipped as
// variables, so `A=1` and `B=2 3` lead to /usr/bin/w, and env with variables alone names nothing.
// Hidden counts only in the [Desktop Entry] group.
INSTANTIATE_TEST_SUITE_P(
    Texts, AutostartReadTest,
    ::testing::Values(AutostartReadCase{"plainCommand", "[Desktop Entry]\nExec=/usr/bin/w --x\n", "/usr/bin/w", false},
                      AutostartReadCase{"throughEnv", "[Desktop Entry]\nExec=env A=1 \"B=2 3\" /usr/bin/w\n",
                                        "/usr/bin/w", false},
                      AutostartReadCase{"quotedAndEscaped", "[Desktop Entry]\nExec=\"/a b/\\\\$c\\\\\\\\d 5%%\"\n",
                                        "/a b/$c\\d 5%", false},
                      AutostartReadCase{"hidden", "[Desktop Entry]\nExec=/w\nHidden=true\n", "/w", true},
                      AutostartReadCase{"autostartDisabled",
                                        "[Desktop Entry]\nExec=/w\nX-GNOME-Autostart-enabled=false\n", "/w", true},
                      AutostartReadCase{"hiddenInAnotherGroup",
                                        "[Desktop Entry]\nExec=/w\n[Desktop Action x]\nHidden=true\n", "/w", false},
                      AutostartReadCase{"noExec", "[Desktop Entry]\nType=Application\n", std::nullopt, false},
                      AutostartReadCase{"onlyEnv", "[Desktop Entry]\nExec=env A=1\n", std::nullopt, false},
                      AutostartReadCase{"unterminatedQuote", "[Desktop Entry]\nExec=\"/w\n", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vantely::login
