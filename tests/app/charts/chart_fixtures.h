/*
 * Builds fixed, repeatable input for the chart tests: instants, readings, series, events and two
 * palettes. Dates pass through at(), which takes them as local time, so useFixedZone() has to run
 * before the first date is built. Readings are gathered into a ChartSeries, and events stand
 * beside it as annotations. Nothing here is random or read from the real clock, so two runs get
 * the same data.
 */
#pragma once
// Series, events and palettes the chart tests and the gallery draw, made by our own code.
#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <cmath>
#include <ctime>
#include <memory>

#include "charts/chart_types.h"
#include "charts/time_range.h"
#include "kit/chart_palette.h"

namespace orvane::app::fixtures {

inline void useFixedZone() {
  qputenv("TZ", "Europe/Prague");
  // Makes the C library read TZ again; setting the variable alone may leave the earlier zone in
  // use.
  tzset();
}

inline Instant at(int y, int m, int d, int hour = 0, int minute = 0) {
  return instantOf(QDateTime(QDate(y, m, d), QTime(hour, minute)));
}

// The fixed "now" of the fixtures: midday, 15 June 2025.
inline Instant fixedNow() {
  return at(2025, 6, 15, 12);
}

inline ChartPoint reading(Instant date, double value, const QString& unit = {}) {
  ChartPoint p;
  p.date = date;
  p.value = value;
  p.unit = unit;
  // Runs once date, value and unit are filled in; a docID or source added by a caller comes later.
  p.identify();
  return p;
}

// The colour follows the palette the chart is drawn with.
inline ChartSeries series(const QString& name, const AppearanceColor& color, QList<ChartPoint> points) {
  ChartSeries s;
  s.name = name;
  s.color = color;
  s.points = std::move(points);
  return s;
}

// A smooth but uneven measurement: a slow wave with a little deterministic noise.
inline double wave(int i, double base, double amplitude) {
  // The two sines add up to at most 1.35 times the amplitude: wave(i, 5.1, 0.55) stays between
  // about 4.36 and 5.84.
  return base + amplitude * std::sin(i * 0.21) + amplitude * 0.35 * std::sin(i * 1.7 + 0.4);
}

inline ChartAnnotation event(const QString& id, Instant date, const QString& label,
                             const QString& icon = "pills") {
  ChartAnnotation a;
  a.id = id;
  a.date = date;
  a.label = label;
  a.icon = icon;
  return a;
}

inline QPalette lightPalette() {
  // The palette is returned by value, so the temporary style can be freed here.
  const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  QPalette p = fusion->standardPalette();
  p.setColor(QPalette::Window, QColor(0xF5, 0xF5, 0xF7));
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::WindowText, QColor(0x1D, 0x1D, 0x1F));
  p.setColor(QPalette::Text, QColor(0x1D, 0x1D, 0x1F));
  p.setColor(QPalette::Button, QColor(0xFF, 0xFF, 0xFF));
  p.setColor(QPalette::ButtonText, QColor(0x1D, 0x1D, 0x1F));
  p.setColor(QPalette::Highlight, QColor(0x0A, 0x84, 0xFF));
  p.setColor(QPalette::HighlightedText, Qt::white);
  return p;
}

inline QPalette darkPalette() {
  // A role not set below, such as HighlightedText, keeps its light value.
  QPalette p = lightPalette();
  p.setColor(QPalette::Window, QColor(0x1E, 0x1E, 0x20));
  p.setColor(QPalette::Base, QColor(0x28, 0x28, 0x2A));
  p.setColor(QPalette::AlternateBase, QColor(0x2E, 0x2E, 0x30));
  p.setColor(QPalette::WindowText, QColor(0xEB, 0xEB, 0xF0));
  p.setColor(QPalette::Text, QColor(0xEB, 0xEB, 0xF0));
  p.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3C));
  p.setColor(QPalette::ButtonText, QColor(0xEB, 0xEB, 0xF0));
  p.setColor(QPalette::Mid, QColor(0x48, 0x48, 0x4A));
  p.setColor(QPalette::Dark, QColor(0x10, 0x10, 0x10));
  p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x52));
  p.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x42));
  p.setColor(QPalette::Shadow, Qt::black);
  p.setColor(QPalette::Highlight, QColor(0x0A, 0x84, 0xFF));
  return p;
}

}  // namespace orvane::app::fixtures
