#pragma once

// The rules of the DICOM viewer, without widgets: the window presets and what each sets, the
// launch options for the first series and window, series labels, the details panel's values, and
// the arithmetic of window drags, panning, zoom steps and the scroll wheel.

#include <optional>
#include <utility>
#include <vector>

#include <QSizeF>
#include <QString>

#include "core/dicom/dicom_file.h"
#include "core/dicom/dicom_pixels.h"

namespace orvane::app::DicomView {

struct Preset {
  QString id;
  QString title;
  bool operator==(const Preset&) const = default;
};
inline const QString customPreset = QStringLiteral("custom");
inline const QString customTitle = QStringLiteral("Adjusted by hand");

// The file's stored window width when it is usable: finite and above zero. A zero, negative or
// non-finite width would give no picture at all, so it counts as absent.
std::optional<double> storedWidth(const DICOMFile& file);
std::optional<double> storedCenter(const DICOMFile& file);

// The presets offered for a file (none given: the four general ones).
std::vector<Preset> presets(const DICOMFile* file);

struct Window {
  double center = 0;
  double width = 1;
  QString preset;
  bool operator==(const Window&) const = default;
};
// The window of a preset for this image; "stored" without a usable stored width becomes "auto".
// Nothing for "custom" or an unknown id (the window stays as it is).
std::optional<Window> applyPreset(const QString& preset, const DICOMFile& file, const DICOMPixels& pixels);

// `dicomSeries`: a decimal integer with an optional sign, nothing else.
std::optional<int> seriesOption(const std::optional<QString>& text);
// The series shown first: the option's position when in range, else the one with most files.
int initialSeries(const std::vector<DICOMFile::Series>& series, std::optional<int> option);
// `dicomWindow`: exactly two decimal numbers among the comma-separated pieces, centre first; a
// width that is not finite and above zero is refused like a malformed option.
std::optional<std::pair<double, double>> windowOption(const std::optional<QString>& text);

// The label of series `index` in the list: its title, told apart from equally titled series by
// acquisition time or position.
QString seriesLabel(const std::vector<DICOMFile::Series>& series, std::size_t index);
// "240 images · 512×512".
QString seriesDetail(const DICOMFile::Series& series);

// One attribute for the details panel.
QString value(const DICOMFile& file, DICOMTag tag);
struct Detail {
  QString label;
  QString value;
  bool operator==(const Detail&) const = default;
};
// The rows of the details panel for a file (without the heading and the file name).
std::vector<Detail> details(const DICOMFile& file, const DICOMPixels* pixels);

// "L 40 · W 400"; values that are not finite read "—".
QString readout(double center, double width);
QString wholeNumber(double value);

// A window drag of (tx, ty) points over an area of `area` points, from the window at its start.
std::pair<double, double> dragWindow(double startCenter, double startWidth, double tx, double ty, QSizeF area,
                                     const DICOMPixels& pixels, bool invert);
// How far the picture may be moved at this zoom.
QSizeF panLimit(QSizeF area, double zoom);
// Zoom multiplied by `factor`, kept within 1...8.
double zoomed(double zoom, double factor);

// The scroll wheel over the image: paging (a step of 24) or zooming.
struct Wheel {
  int steps = 0;      // images to move back (positive) or forward (negative)
  double rest = 0;    // distance carried to the next event
  double factor = 1;  // zoom factor when zooming
  bool zooms = false;
};
// `dy`: the vertical delta in pixels; one notch of a mouse wheel (120 units) counts as 3 lines of 8.
Wheel wheel(double rest, double dy, bool command, bool multiImage);

}  // namespace orvane::app::DicomView
