// The self-painted progress bar, rendered into an image and read pixel by pixel.
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "AppTestSupport.h"
#include "app/CaptionColours.h"
#include "app/DialogUnits.h"
#include "app/DownloadDlg.h"
#include "app/PercentProgressCtrl.h"

namespace {
const QColor kFill(0, 0, 200);
const QColor kEmpty(200, 200, 200);
const QColor kOnFill(255, 255, 0);
const QColor kOnEmpty(200, 0, 0);

class ProgressCtrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QFont font = DialogFont(10);
    font.setStyleStrategy(QFont::NoAntialias);  // every text pixel in the text colour
    bar.setFont(font);
    bar.resize(202, 24);
    bar.SetFillColor(kFill);
    bar.SetEmptyColor(kEmpty);
    bar.SetLabelColorOnFill(kOnFill);
    bar.SetLabelColorOnEmpty(kOnEmpty);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  }

  QImage Render() {
    QImage image(bar.size(), QImage::Format_RGB32);
    bar.render(&image);
    return image;
  }

  // Colours met in the client area left and right of column edge.
  struct Sides {
    QSet<QRgb> left, right;
  };
  Sides ColoursAround(const QImage& image, int edge) {
    Sides sides;
    const QRect r = bar.ClientRect();
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) (x < edge ? sides.left : sides.right) << image.pixel(x, y);
    return sides;
  }

  CPercentProgressCtrl bar;
};

TEST(ProgressCtrlStandalone, SetPosBeforeTheWindowExistsChangesNothing) {
  CPercentProgressCtrl bar;
  EXPECT_EQ(bar.SetPos(30), -1);
  EXPECT_EQ(bar.GetPos(), 0);
  EXPECT_EQ(bar.PaintCount(), 0);
}

TEST_F(ProgressCtrlTest, HalfWaySplitsBarAndTextExactlyAtTheFillEdge) {
  bar.SetPos(50);
  const QImage image = Render();
  const QRect r = bar.ClientRect();
  const int edge = r.left() + r.width() / 2;
  const Sides sides = ColoursAround(image, edge);
  EXPECT_EQ(sides.left, (QSet<QRgb>{kFill.rgb(), kOnFill.rgb()}));
  EXPECT_EQ(sides.right, (QSet<QRgb>{kEmpty.rgb(), kOnEmpty.rgb()}));
  // The edge itself: the last filled column is fill-coloured at the top row,
  // the next one empty-coloured.
  EXPECT_EQ(image.pixel(edge - 1, r.top()), kFill.rgb());
  EXPECT_EQ(image.pixel(edge, r.top()), kEmpty.rgb());
}

TEST_F(ProgressCtrlTest, AtZeroTheTextIsDrawnOverTheEmptyPartOnly) {
  bar.SetPos(0);
  const QImage image = Render();
  const Sides sides = ColoursAround(image, bar.ClientRect().left());
  EXPECT_TRUE(sides.left.isEmpty());
  EXPECT_EQ(sides.right, (QSet<QRgb>{kEmpty.rgb(), kOnEmpty.rgb()}));
}

TEST_F(ProgressCtrlTest, TextIsThePercentageUnlessACaptionIsSet) {
  bar.SetPos(50);
  const QImage percentage = Render();
  bar.SetWindowText("50%");
  EXPECT_EQ(Render(), percentage);
  bar.SetWindowText("Erasing Flash.");
  EXPECT_NE(Render(), percentage);
  bar.SetWindowText("");
  EXPECT_EQ(Render(), percentage);
  bar.SetShowText(false);
  const Sides sides = ColoursAround(Render(), bar.ClientRect().left() + bar.ClientRect().width() / 2);
  EXPECT_EQ(sides.left, QSet<QRgb>{kFill.rgb()});
  EXPECT_EQ(sides.right, QSet<QRgb>{kEmpty.rgb()});
}

TEST_F(ProgressCtrlTest, SetPosRepaintsOnlyWhenTheFilledWidthChanges) {
  bar.resize(52, 24);  // 50 client pixels: two positions per pixel
  bar.SetPos(0);
  const struct {
    int pos;
    bool repaints;
  } steps[] = {{2, true}, {3, false}, {4, true}, {4, false}, {100, true}, {140, true}, {141, false}, {99, true}};
  for (const auto& s : steps) {
    const int before = bar.PaintCount();
    const int previous = bar.GetPos();
    EXPECT_EQ(bar.SetPos(s.pos), previous);
    EXPECT_EQ(bar.PaintCount() - before, s.repaints ? 1 : 0) << "position " << s.pos;
  }
}

TEST_F(ProgressCtrlTest, ResizingMakesTheNextSetPosRepaint) {
  bar.SetPos(50);
  bar.resize(120, 24);
  const int before = bar.PaintCount();
  bar.SetPos(50);
  EXPECT_EQ(bar.PaintCount() - before, 1);
}

TEST_F(ProgressCtrlTest, ColourChangesWaitForTheNextPaint) {
  bar.SetPos(50);
  const int before = bar.PaintCount();
  bar.SetFillColor(Qt::green);
  bar.SetEmptyColor(Qt::black);
  EXPECT_EQ(bar.PaintCount(), before);
  EXPECT_EQ(bar.GetFillColor(), QColor(Qt::green));
}

TEST_F(ProgressCtrlTest, StepAndOffsetMoveFromTheCurrentPosition) {
  bar.SetPos(10);
  EXPECT_EQ(bar.SetStep(5), 1);
  EXPECT_EQ(bar.StepIt(), 10);
  EXPECT_EQ(bar.OffsetPos(-3), 15);
  EXPECT_EQ(bar.GetPos(), 12);
}
// What a reader sees on one side of the fill edge: the side's background (its
// most frequent pixel), the darkest or brightest glyph pixel against it, and how
// many pixels the glyphs cover there.
struct SideReading {
  int glyphPixels = 0;
  double contrast = 0.0;
};

SideReading ReadSide(const QImage& image, const QRect& side) {
  QHash<QRgb, int> counts;
  for (int y = side.top(); y <= side.bottom(); ++y)
    for (int x = side.left(); x <= side.right(); ++x) ++counts[image.pixel(x, y)];
  QRgb background = 0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (it.value() > counts.value(background)) background = it.key();
  SideReading reading;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (it.key() == background) continue;
    reading.glyphPixels += it.value();
    reading.contrast = std::max(reading.contrast, ContrastRatio(QColor(it.key()), QColor(background)));
  }
  return reading;
}

// The dialog's own bar, palette and font: after a run-state reset a session's caption
// stands out from both parts of the bar, wherever the fill edge cuts it.
TEST_F(DialogTest, CaptionAfterResetReachesReadableContrastOnBothSidesOfTheFillEdge) {
  CDownloadDlg& d = Open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  CPercentProgressCtrl& bar = *d.m_progress;
  const struct {
    int percent;
    const char* caption;
  } rows[] = {
      {0, "Erased Flash : 33 sectors"},
      {30, "Programming Main :  30%"},
      {50, "Programming Main :  50%"},  // the edge runs through the caption
      {70, "Programming Main :  70%"},
  };
  bool fillSideRead = false;
  bool emptySideRead = false;
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.percent << "%");
    d.ResetProgress();
    d.SetProgressText(QString::fromLatin1(row.caption));
    d.SetProgressShowText(true);
    d.SetProgressPos(row.percent);
    QImage image(bar.size(), QImage::Format_RGB32);
    bar.render(&image);

    const QRect r = bar.ClientRect();
    const int edge = r.left() + static_cast<int>(r.width() * (row.percent / 100.0));  // as the bar cuts it
    // Where the glyphs' ink lies, so that every side the caption reaches must show it.
    const int flags = Qt::AlignCenter | Qt::TextSingleLine;
    const QFontMetrics metrics(bar.font());
    const QRect ink = metrics.tightBoundingRect(QString::fromLatin1(row.caption))
                          .translated(metrics.boundingRect(r, flags, QString::fromLatin1(row.caption)).left(), 0);
    constexpr int kMargin = 2;  // ink bounds may be a pixel off the rendered glyphs
    const struct {
      const char* name;
      QRect area;
      bool reached;
      bool* read;
    } sides[] = {
        {"fill", QRect(QPoint(r.left(), r.top()), QPoint(edge - 1, r.bottom())), ink.left() + kMargin < edge,
         &fillSideRead},
        {"empty", QRect(QPoint(edge, r.top()), r.bottomRight()), ink.right() - kMargin >= edge, &emptySideRead},
    };
    for (const auto& side : sides) {
      if (!side.reached) continue;
      const SideReading reading = ReadSide(image, side.area);
      EXPECT_GT(reading.glyphPixels, 0) << side.name << " side shows no text";
      EXPECT_GE(reading.contrast, kMinCaptionContrast) << side.name << " side";
      RecordProperty(std::string(side.name) + "_contrast_at_" + std::to_string(row.percent),
                     std::to_string(reading.contrast));
      *side.read = true;
    }
  }
  EXPECT_TRUE(fillSideRead);
  EXPECT_TRUE(emptySideRead);
}
}  // namespace
