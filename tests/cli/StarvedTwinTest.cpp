// A twin that gets no processor time for a while, as on a machine busy with
// other work, still programs and verifies its board: a real board's processor
// is never starved, so the twin must not fail a session a real board passes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/cli/CliProcess.h"
#include "tests/cli/StationBench.h"

namespace {

constexpr int kRunMs = 180000;
// Well under the host's shortest wait for an answer (700 ms), far over a time slice.
constexpr auto kStarved = std::chrono::milliseconds(400);

TEST(StarvedTwin, StoppedAgainAndAgainMidSessionItStillVerifiesItsBoard) {
  StationBench bench;
  const QString ogm = bench.WriteImage(QStringLiteral("bigK47.ogm"), 48 * 1024, 9);
  Twin& twin = bench.StartTwinIn(QStringLiteral("twin"), 1,
                                 {QStringLiteral("--verify-ogm"), ogm, QStringLiteral("--flash-timing"),
                                  QStringLiteral("fast")});
  ASSERT_TRUE(twin.Ready()) << twin.Output().toStdString();
  CliProcess cli({QStringLiteral("--main"), bench.MainImage(), QStringLiteral("--ogm"), ogm, QStringLiteral("--no-record"),
                  QStringLiteral("--port"), twin.Link()},
                 bench.Env());
  // In the erase, then again and again in the transfer: the twin's line and CPU
  // stop with bytes on their way in both directions.
  for (const char* from : {"SHARP(LRS1806-Bank1)", "Ogm File Name"}) {
    ASSERT_TRUE(cli.WaitForOutput(QString::fromLatin1(from), kRunMs)) << cli.Out().toStdString();
    for (int i = 0; i < 4; ++i) {
      twin.Suspend();
      std::this_thread::sleep_for(kStarved);
      twin.Resume();
      std::this_thread::sleep_for(kStarved / 2);
    }
  }
  EXPECT_EQ(cli.Finish(kRunMs), 0) << cli.Out().toStdString() << cli.Err().toStdString();
  EXPECT_EQ(twin.Finish(30000), 0) << twin.Output().toStdString();
  EXPECT_TRUE(twin.Output().contains(QStringLiteral("main ok"))) << twin.Output().toStdString();
  EXPECT_TRUE(twin.Output().contains(QStringLiteral("ogm ok"))) << twin.Output().toStdString();
}

}  // namespace
