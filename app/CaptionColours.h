#pragma once
// Text colours for the progress bar's two-coloured caption. The bar's colours
// come from the platform palette, and a fixed white caption vanishes on today's
// light button faces, so each half of the caption is chosen against the part of
// the bar it is drawn over.

#include <QColor>
#include <QPalette>

// WCAG 2 level AA for normal text; the caption is small, never bold.
inline constexpr double kMinCaptionContrast = 4.5;

// WCAG 2 contrast ratio of two opaque colours: 1 (same luminance) to 21.
double ContrastRatio(const QColor& a, const QColor& b);

struct CaptionColours {
  QColor onFill;   // over the filled part
  QColor onEmpty;  // over the empty part
};

// Over the fill: white while it reaches kMinCaptionContrast, else the palette's
// highlighted text. Over the empty part: the palette's button text. Where the
// preferred colour falls short, the first palette colour that reaches it, and
// failing that black or white (one of them always does).
CaptionColours ChooseCaptionColours(const QPalette& palette, const QColor& fill, const QColor& empty);
