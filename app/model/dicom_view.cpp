/*
 * Works out what a DICOM viewer shows and how it reacts to input, from a parsed file, its pixels
 * and the current view values. No state is kept here: the caller holds the window, zoom and wheel
 * remainder, passes them in and stores what comes back. File values and launch options are checked
 * before use, and unusable ones become an empty optional or a fallback. Preset ids tie the offered
 * list to the windows set for them, so both must change together.
 */
#include "model/dicom_view.h"

#include <algorithm>
#include <cmath>

#include <QStringList>

#include "kit/format.h"
#include "kit/plural.h"

namespace orvane::app::DicomView {

namespace {

// Packs group and element into one number, group in the high half: (0008,0060) becomes 0x00080060.
constexpr DICOMTag tag(std::uint16_t group, std::uint16_t element) {
  return (static_cast<DICOMTag>(group) << 16) | element;
}
constexpr DICOMTag modalityTag = tag(0x0008, 0x0060);
const QString dot = QStringLiteral(" \u00B7 ");

// An absent attribute reads as empty text, so callers cannot tell the two apart.
QString text(const DICOMFile& file, DICOMTag t) {
  return QString::fromStdString(file.string(t).value_or(""));
}

// A decimal real number as a whole text: optional sign, digits, an optional fraction.
std::optional<double> decimal(const QString& s) {
  // The digit count spans both sides of the point, so "5." and ".5" pass while "." and "-" do not.
  // Exponents, spaces and trailing units fail because the scan must end at the end of the text.
  // The limit of 128 is needed since isDigit also accepts digits of other scripts.
  int i = 0, digits = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  for (; i < s.size() && s[i].isDigit() && s[i].unicode() < 128; ++i) ++digits;
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && s[i].isDigit() && s[i].unicode() < 128; ++i) ++digits;
  }
  if (digits == 0 || i != s.size()) return std::nullopt;
  return s.toDouble();
}

// Rounded to `places` decimals, halves away from zero.
double rounded(double value, int places) {
  const double scale = std::pow(10.0, places);
  return std::round(value * scale) / scale;
}

}  // namespace

std::optional<double> storedWidth(const DICOMFile& file) {
  const auto width = file.windowWidth();
  if (!width || !std::isfinite(*width) || *width <= 0) return std::nullopt;
  return width;
}

// Zero and negative centres are valid, unlike widths; only non-finite ones are dropped.
std::optional<double> storedCenter(const DICOMFile& file) {
  const auto center = file.windowCenter();
  if (!center || !std::isfinite(*center)) return std::nullopt;
  return center;
}

std::vector<Preset> presets(const DICOMFile* file) {
  std::vector<Preset> list;
  // Uses the same width test as applyPreset, so "stored" is offered only where it will not turn
  // into "auto".
  if (file && storedWidth(*file)) list.push_back({"stored", "As stored in the file"});
  list.push_back({"auto", QStringLiteral("Automatic (1st\u201399th percentile)")});
  list.push_back({"full", "Full range"});
  list.push_back({"soft", "Softer contrast"});
  list.push_back({"hard", "Higher contrast"});
  // The numbers in these titles are centre and width, and repeat the constants in applyPreset.
  if (file && file->string(modalityTag).value_or("") == "CT") {
    list.push_back({"ct-soft", QStringLiteral("CT \u00B7 soft tissue (40 / 400)")});
    list.push_back({"ct-bone", QStringLiteral("CT \u00B7 bone (400 / 1800)")});
    list.push_back({"ct-lung", QStringLiteral("CT \u00B7 lung (\u2212600 / 1500)")});
    list.push_back({"ct-brain", QStringLiteral("CT \u00B7 brain (40 / 80)")});
  }
  return list;
}

std::optional<Window> applyPreset(const QString& preset, const DICOMFile& file, const DICOMPixels& pixels) {
  const DICOMPixels::Window automatic = pixels.autoWindow();
  const auto center = storedCenter(file);
  const auto width = storedWidth(file);
  // The replaced id is also what the returned window carries, so the caller sees "auto" as the
  // active preset. Past this line "stored" implies a width, which makes the dereference below
  // valid.
  const QString id = preset == "stored" && !width ? QStringLiteral("auto") : preset;
  if (id == "stored") return Window{center.value_or(automatic.center), *width, id};
  if (id == "auto") return Window{automatic.center, automatic.width, id};
  if (id == "full") {
    const float sum = pixels.minimum + pixels.maximum;
    const float range = pixels.maximum - pixels.minimum;
    // An image with a single value has a range of 0; the floor of 1 keeps the width above zero.
    return Window{static_cast<double>(sum) * 0.5, std::max(static_cast<double>(range), 1.0), id};
  }
  // Centre and width fall back to the automatic window separately, so a file with only a stored
  // width still uses it. A base width of 400 becomes 640 for "soft" and 220 for "hard". The base
  // is never the window on screen, so choosing a preset twice does not compound.
  if (id == "soft" || id == "hard")
    return Window{center.value_or(automatic.center),
                  width.value_or(automatic.width) * (id == "soft" ? 1.6 : 0.55), id};
  if (id == "ct-soft") return Window{40, 400, id};
  if (id == "ct-bone") return Window{400, 1800, id};
  if (id == "ct-lung") return Window{-600, 1500, id};
  if (id == "ct-brain") return Window{40, 80, id};
  return std::nullopt;
}

std::optional<int> seriesOption(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return std::nullopt;
  // Skips one leading sign; a sign alone is refused. A negative number passes here and is turned
  // down by initialSeries.
  int i = (text->front() == '+' || text->front() == '-') ? 1 : 0;
  if (i == text->size()) return std::nullopt;
  for (int k = i; k < text->size(); ++k) {
    if (text->at(k) < '0' || text->at(k) > '9') return std::nullopt;
  }
  // The digits may still exceed an int, in which case the conversion fails and the option counts
  // as absent.
  bool ok = false;
  const int value = text->toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

int initialSeries(const std::vector<DICOMFile::Series>& series, std::optional<int> option) {
  // -1 means there is no series to show, so callers must test for it before indexing.
  if (series.empty()) return -1;
  if (option && *option >= 0 && static_cast<std::size_t>(*option) < series.size()) return *option;
  std::size_t best = 0;
  for (std::size_t i = 1; i < series.size(); ++i) {
    // The strict comparison lets the earliest series win a tie: sizes 3, 20, 20 give index 1.
    if (series[i].files.size() > series[best].files.size()) best = i;
  }
  return static_cast<int>(best);
}

std::optional<std::pair<double, double>> windowOption(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  std::vector<double> numbers;
  for (const QString& piece : text->split(',', Qt::SkipEmptyParts)) {
    // Pieces that are not numbers are passed over, so "40,x,400" still gives 40 and 400. A space
    // makes a piece unreadable, so "40, 400" leaves one number and is refused.
    if (const auto n = decimal(piece)) numbers.push_back(*n);
  }
  if (numbers.size() != 2 || !std::isfinite(numbers[0]) || !std::isfinite(numbers[1]) || numbers[1] <= 0)
    return std::nullopt;
  return std::pair{numbers[0], numbers[1]};
}

QString seriesLabel(const std::vector<DICOMFile::Series>& series, std::size_t index) {
  // An index out of range throws here.
  const DICOMFile::Series& s = series.at(index);
  const std::string title = s.title();
  std::vector<std::size_t> same;
  for (std::size_t i = 0; i < series.size(); ++i) {
    if (series[i].title() == title) same.push_back(i);
  }
  const QString core = QString::fromStdString(title);
  if (same.size() < 2) return core;
  QString time;
  if (!s.files.empty()) {
    // Acquisition time comes first, content time when that attribute is absent. Only the first
    // file of the series is consulted.
    time = QString::fromStdString(s.files.front()
                                      .string(tag(0x0008, 0x0032))
                                      .value_or(s.files.front().string(tag(0x0008, 0x0033)).value_or("")));
  }
  // DICOM times run HHMMSS with an optional fraction, so "101530.25" shows as 10:15:30.
  if (time.size() >= 6) return core + dot + time.mid(0, 2) + ':' + time.mid(2, 2) + ':' + time.mid(4, 2);
  // Without a full time, the label takes the one-based position among the series sharing this
  // title, not in the whole list.
  const auto at = std::find_if(same.begin(), same.end(), [&](std::size_t i) { return series[i].id == s.id; });
  return core + dot + QString::number(at == same.end() ? 1 : (at - same.begin()) + 1);
}

QString seriesDetail(const DICOMFile::Series& series) {
  const qsizetype n = static_cast<qsizetype>(series.files.size());
  QString line = Fmt::counted(n, QStringLiteral("image")) + dot;
  // The size is read from the first file and stands for the whole series.
  if (!series.files.empty()) {
    line += QString::number(series.files.front().columns()) + QStringLiteral("\u00D7") +
            QString::number(series.files.front().rows());
  }
  return line;
}

QString value(const DICOMFile& file, DICOMTag t) {
  const QString s = text(file, t);
  // A study date such as "20240131" is rewritten as 2024-01-31 before formatting; any other length
  // falls through and is shown as stored.
  if (t == tag(0x0008, 0x0020) && s.size() == 8)
    return Fmt::date(s.mid(0, 4) + '-' + s.mid(4, 2) + '-' + s.mid(6, 2));
  if (t == tag(0x0008, 0x0030) && s.size() > 3) return s.mid(0, 2) + ':' + s.mid(2, 2);
  // Both pixel spacing attributes hold several values parted by backslashes.
  // "0.48828125\0.48828125" becomes 0.488 × 0.488.
  if (t == tag(0x0028, 0x0030) || t == tag(0x0018, 0x1164)) {
    QStringList out;
    for (const QString& piece : s.split('\\', Qt::SkipEmptyParts)) {
      if (const auto n = decimal(piece)) out << Fmt::number(rounded(*n, 3));
    }
    return out.join(QStringLiteral(" \u00D7 "));
  }
  // Shortens long decimals only: "2.500000" reads as 2.5, while "1.125" is short enough to keep
  // its digits. Texts with several values do not parse as one number and go on to the separator
  // replacement.
  if (s.contains('.') && s.size() > 6) {
    if (const auto n = decimal(s)) return Fmt::number(rounded(*n, 2));
  }
  return QString(s).replace('\\', " / ");
}

std::vector<Detail> details(const DICOMFile& file, const DICOMPixels* pixels) {
  std::vector<Detail> rows;
  for (const auto& [t, label] : DICOMFile::display()) {
    const auto stored = file.string(t);
    // These placeholder texts say nothing about the image, so their rows are left out like absent
    // attributes.
    if (!stored || *stored == "U" || *stored == "Not defined" || *stored == "UNKNOWN") continue;
    rows.push_back({QString::fromStdString(label), value(file, t)});
  }
  const std::string modality = file.string(modalityTag).value_or("");
  // For these radiography modalities a missing side is stated outright, since a silent gap could
  // be overlooked.
  if (!file.laterality() && (modality == "CR" || modality == "DX" || modality == "MG"))
    rows.push_back({"Side of the body", "not recorded in the file"});
  rows.push_back({"Stored as", QString::fromStdString(DICOMFile::syntaxName(file.transferSyntax))});
  if (pixels) {
    rows.push_back({"Values in this image", Fmt::number(std::round(pixels->minimum)) +
                                                QStringLiteral(" \u2013 ") +
                                                Fmt::number(std::round(pixels->maximum))});
  }
  return rows;
}

QString wholeNumber(double value) {
  // The bound lies just below the largest 64-bit integer, about 9.22e18; casting a larger double
  // would be undefined.
  if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return QStringLiteral("\u2014");
  return QString::number(static_cast<qint64>(std::round(value)));
}

QString readout(double center, double width) {
  return "L " + wholeNumber(center) + dot + "W " + wholeNumber(width);
}

std::pair<double, double> dragWindow(double startCenter, double startWidth, double tx, double ty, QSizeF area,
                                     const DICOMPixels& pixels, bool invert) {
  const float spread = pixels.maximum - pixels.minimum;
  // The drag scales with the image's value range, with a floor of 1 so that a flat image still
  // responds.
  const double range = spread <= 1 ? 1.0 : static_cast<double>(spread);
  const double w = std::max(area.width(), 1.0), h = std::max(area.height(), 1.0);
  // Dragging across the full area width changes the window width by 1.5 times the range: with a
  // range of 1000, half the area adds 750. The floor of 1 stops a long drag left from reaching
  // zero.
  const double width = std::max(startWidth + tx / w * range * 1.5, 1.0);
  // Dragging down darkens the picture on screen, whichever way it is inverted.
  const double level = ty / h * range;
  // Inversion reverses which way the centre must move to darken. What counts is whether the
  // current setting matches the image's default, not the flag alone.
  const double center = invert == pixels.invertedByDefault ? startCenter + level : startCenter - level;
  return {center, width};
}

QSizeF panLimit(QSizeF area, double zoom) {
  // At zoom 1 the limit is a quarter of the area each way; at zoom 2 it grows to 0.85 of it.
  const double extra = std::max(zoom - 1, 0.0) * 0.6;
  return {area.width() * 0.25 + area.width() * extra, area.height() * 0.25 + area.height() * extra};
}

double zoomed(double zoom, double factor) {
  return std::clamp(zoom * factor, 1.0, 8.0);
}

Wheel wheel(double rest, double dy, bool command, bool multiImage) {
  Wheel out;
  out.rest = rest;
  if (!command && multiImage) {
    out.rest += dy;
    // Truncation towards zero treats both directions alike. A rest of 10 plus 20 gives one step
    // and carries 6; -30 gives -1 and carries -6. Small touchpad deltas thus add up instead of
    // being lost.
    const int n = static_cast<int>(std::trunc(out.rest / 24));
    out.rest -= 24.0 * n;
    out.steps = n;
    return out;
  }
  // The exponential makes equal scrolls up and down cancel out. Clamping the exponent to ±1.5
  // limits one event to a factor between about 0.22 and 4.48, and the paging remainder passes
  // through unchanged.
  const double q = dy / 200;
  out.zooms = true;
  out.factor = q <= -1.5 ? std::exp(-1.5) : std::exp(std::min(q, 1.5));
  return out;
}

}  // namespace orvane::app::DicomView
