// The window's command line: --version and --help are answered without opening
// a display; everything else opens the window.
#include <gtest/gtest.h>

#include <vector>

#include "MorvexVersion.h"
#include "app/CommandLine.h"

namespace {

// One command line and the answer expected for it.
struct Case {
  const char* name;
  std::vector<const char*> args;  // after the program's name
  const char* answerStart;        // nullptr: the window opens
};

// Each case's name becomes its test's name, so names must be unique and valid as identifiers.
const Case kCases[] = {
    {"NoArgumentsOpenTheWindow", {}, nullptr},
    {"QtOptionsAreLeftToQt", {"-platform", "offscreen"}, nullptr},
    {"UnknownArgumentOpensTheWindow", {"board.axf"}, nullptr},
    {"VersionIsTheProjectVersion", {"--version"}, "morvex " MORVEX_VERSION "\n"},
    {"LongHelp", {"--help"}, "Usage: morvex [OPTION]\n"},
    {"ShortHelp", {"-h"}, "Usage: morvex [OPTION]\n"},
    {"FoundAfterQtOptions", {"-platform", "offscreen", "--version"}, "morvex " MORVEX_VERSION "\n"},
    {"VersionIsNotASubstring", {"--versions"}, nullptr},
};

class CommandLineTest : public testing::TestWithParam<Case> {};

TEST_P(CommandLineTest, Answer) {
  const Case& c = GetParam();
  // The program's name goes first, as argv[0] does for a real start.
  std::vector<const char*> argv = {"morvex"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const auto answer = CommandLineAnswer(static_cast<int>(argv.size()), argv.data());
  if (c.answerStart == nullptr) {
    EXPECT_FALSE(answer.has_value());
  } else {
    ASSERT_TRUE(answer.has_value());
    // Only the start of the answer is checked, so the rest of the help text is not pinned down.
    EXPECT_TRUE(answer->starts_with(c.answerStart)) << *answer;
  }
}

// The generator names each instance after its Case, so a failure reads as, for example,
// Cases/CommandLineTest.Answer/LongHelp.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
