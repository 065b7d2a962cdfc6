/*
 * Measures WCAG 2 contrast between colours and chooses a readable text colour for each half of the
 * progress caption. ChooseCaptionColours calls Pick once per half. Pick tries the preferred
 * colours in order, then each palette role in kFallbackRoles order, and takes the first that
 * reaches kMinCaptionContrast. Otherwise it falls back to whichever of black or white contrasts
 * more.
 */
#include "app/CaptionColours.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace {

double Linear(double channel) {
  // sRGB channel to linear light: 0.5 gives ((0.5 + 0.055) / 1.055)^2.4, about 0.214.
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double RelativeLuminance(const QColor& colour) {
  // Converted to RGB so colours given in another spec still yield red, green and blue; alpha is
  // ignored.
  const QColor rgb = colour.toRgb();
  return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) + 0.0722 * Linear(rgb.blueF());
}

bool Readable(const QColor& text, const QColor& background) {
  return ContrastRatio(text, background) >= kMinCaptionContrast;
}

// Colours meant for text first, so a fallback still looks like text of this palette.
constexpr QPalette::ColorRole kFallbackRoles[] = {
    QPalette::ButtonText, QPalette::WindowText, QPalette::Text,   QPalette::HighlightedText,
    QPalette::BrightText, QPalette::ToolTipText, QPalette::Base,  QPalette::Window,
    QPalette::Button,     QPalette::Light,       QPalette::Dark,  QPalette::Shadow,
    QPalette::Highlight,  QPalette::Link,        QPalette::Mid,   QPalette::Midlight,
};

QColor Pick(const QPalette& palette, const QColor& background, std::initializer_list<QColor> preferred) {
  for (const QColor& colour : preferred)
    if (Readable(colour, background)) return colour;
  // The first role that passes wins, so the order of kFallbackRoles decides the result.
  for (const QPalette::ColorRole role : kFallbackRoles)
    if (Readable(palette.color(role), background)) return palette.color(role);
  // Against any colour black or white reaches at least sqrt(21):1, about 4.58:1.
  const QColor black(Qt::black);
  const QColor white(Qt::white);
  // On a tie black is chosen.
  return ContrastRatio(black, background) >= ContrastRatio(white, background) ? black : white;
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = RelativeLuminance(a);
  const double lb = RelativeLuminance(b);
  // The 0.05 offset keeps the divisor above zero and fixes the range: white against black gives
  // 1.05 / 0.05 = 21, and the argument order does not matter.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

CaptionColours ChooseCaptionColours(const QPalette& palette, const QColor& fill, const QColor& empty) {
  return {Pick(palette, fill, {QColor(Qt::white), palette.color(QPalette::HighlightedText)}),
          Pick(palette, empty, {palette.color(QPalette::ButtonText)})};
}
