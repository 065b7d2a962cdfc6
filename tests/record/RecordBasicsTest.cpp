// Times, mode names and the default place of the record.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "record/BoardRow.h"
#include "record/DefaultPath.h"
#include "record/UtcTime.h"

namespace record::test {
namespace {

// One instant: the case name, milliseconds since the Unix epoch, and the ISO text expected for it.
struct UtcCase {
  const char* name;
  int64_t unixMs;
  const char* iso;
};
void PrintTo(const UtcCase& c, std::ostream* os) { *os << c.name; }

class IsoUtcOf : public testing::TestWithParam<UtcCase> {};

// Checks both directions: the text written for the instant, and that converting back gives the
// same millisecond count, negative ones before the epoch included.
TEST_P(IsoUtcOf, WritesUtcToTheMillisecondAndKeepsTheInstant) {
  const Clock::time_point at = FromUnixMs(GetParam().unixMs);
  EXPECT_EQ(IsoUtc(at), GetParam().iso);
  EXPECT_EQ(UnixMs(at), GetParam().unixMs);
}

// The lambda turns each case's name into the test name's suffix, so a failure names the instant
// rather than an index.
INSTANTIATE_TEST_SUITE_P(Instants, IsoUtcOf,
                         testing::Values(UtcCase{"Epoch", 0, "1970-01-01T00:00:00.000Z"},
                                         UtcCase{"WholeSecond", 1740816000000, "2025-03-01T08:00:00.000Z"},
                                         UtcCase{"LastMillisecondOfADay", 1709164799999, "2024-02-28T23:59:59.999Z"},
                                         UtcCase{"AfterLeapDay", 1709251200250, "2024-03-01T00:00:00.250Z"},
                                         UtcCase{"BeforeEpoch", -1, "1969-12-31T23:59:59.999Z"}),
                         [](const testing::TestParamInfo<UtcCase>& info) { return info.param.name; });

TEST(UtcTime, DropsWhatIsFinerThanAMillisecond) {
  // The extra 999 µs is truncated: 123 ms plus 999 µs must still read as 123 ms, not round up to
  // 124.
  const Clock::time_point at = FromUnixMs(1740816000123) + std::chrono::microseconds(999);
  EXPECT_EQ(UnixMs(at), 1740816000123);
  EXPECT_EQ(IsoUtc(at), "2025-03-01T08:00:00.123Z");
}

// Modes 0 to 2 have names; any other number, negative or past the end, gives an empty string.
TEST(ModeName, NamesTheWindowsThreeModesAndNothingElse) {
  EXPECT_EQ(ModeName(0), "Binary + Ogm");
  EXPECT_EQ(ModeName(1), "Binary Only");
  EXPECT_EQ(ModeName(2), "Ogm Only");
  EXPECT_EQ(ModeName(-1), "");
  EXPECT_EQ(ModeName(3), "");
}

struct PathCase {
  const char* name;
  const char* stateHome;  // null: unset
  const char* expected;  // empty: no default record
  // Defaults to an absolute home, so most cases vary only the state folder.
  const char* home = "/home/op";  // null: unset
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class DefaultRecordPathWith : public testing::TestWithParam<PathCase> {};

TEST_P(DefaultRecordPathWith, FollowsTheBaseDirectoryRules) {
  const char* oldHome = getenv("HOME");
  const char* oldState = getenv("XDG_STATE_HOME");
  // Copied into strings before any setenv, since the pointers getenv returned may not stay valid
  // once the environment changes.
  const std::string savedHome = oldHome ? oldHome : "", savedState = oldState ? oldState : "";
  if (GetParam().home)
    setenv("HOME", GetParam().home, 1);
  else
    unsetenv("HOME");
  if (GetParam().stateHome)
    setenv("XDG_STATE_HOME", GetParam().stateHome, 1);
  else
    unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(DefaultRecordPath(), GetParam().expected);
  // Runs whether or not the expectation passed, since EXPECT_EQ does not return early; a variable
  // that was unset is unset again rather than set to empty.
  oldHome ? setenv("HOME", savedHome.c_str(), 1) : unsetenv("HOME");
  oldState ? setenv("XDG_STATE_HOME", savedState.c_str(), 1) : unsetenv("XDG_STATE_HOME");
}

// An unset, empty or relative XDG_STATE_HOME falls back to HOME/.local/state; an absolute one is
// used with or without a trailing slash, even without HOME.
INSTANTIATE_TEST_SUITE_P(
    Environments, DefaultRecordPathWith,
    testing::Values(PathCase{"Unset", nullptr, "/home/op/.local/state/morvex/boards.sqlite"},
                    PathCase{"Empty", "", "/home/op/.local/state/morvex/boards.sqlite"},
                    PathCase{"RelativeIsIgnored", "state", "/home/op/.local/state/morvex/boards.sqlite"},
                    PathCase{"Absolute", "/var/lib/line3/", "/var/lib/line3/morvex/boards.sqlite"},
                    PathCase{"AbsoluteWithoutHome", "/var/lib/line3", "/var/lib/line3/morvex/boards.sqlite", nullptr},
                    // Never the current folder: no default record at all.
                    PathCase{"NeitherSet", nullptr, "", nullptr},
                    PathCase{"RelativeHome", nullptr, "", "op"}),
    [](const testing::TestParamInfo<PathCase>& info) { return info.param.name; });

}  // namespace
}  // namespace record::test
