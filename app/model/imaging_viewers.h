#pragma once

// The rules of the slice browser and the radiograph viewer, without widgets: which stack and
// slice open first, stepping and dragging through slices, the disc's picture read-out file and
// the choice of pictures to compare.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include "core/store/imaging_study.h"

namespace orvane::app {
class AppModel;
}

namespace orvane::app::Imaging {

// ---- Slice browser ----

// The stack that opens first: the first with more than 10 slices, else the first; -1 for none.
int firstStack(const std::vector<ImageStack>& stacks);
// The middle slice of a stack of `count` files (0 for none).
int middleSlice(int count);
// One step (-1 or +1) from `position`, kept inside the stack (no wrap-around).
int stepSlice(int position, int delta, int count);
// A vertical drag of `dy` points from `start`: twelve points per slice, downwards to higher
// numbers, rounded half away from zero and kept inside the stack.
int dragSlice(int start, double dy, int count);
// "<name> · <count> images", the count without digit groups.
QString stackLabel(const ImageStack& stack);

// ---- Radiograph viewer ----

// The read-out file is small; anything larger is not a file this viewer reads.
inline constexpr qint64 exportFileLimit = 4 * 1024 * 1024;
inline const QString exportFileName = QStringLiteral("PNG-export.json");

// The entries of the read-out file by their "file" value (a later entry wins); empty for a file
// of any other shape.
QHash<QString, QJsonObject> parseExport(const QByteArray& json);
// Reads the read-out file beside `firstPicture` (size-capped); empty when absent or unreadable.
// Runs on any thread.
QHash<QString, QJsonObject> readExport(const QString& firstPicture);
// Reads it off the GUI thread for `receiver` (a newer read replaces an older one); `done` gets it on
// the GUI thread, `failed` the sentence of an error.
void loadExport(AppModel& model, QObject* receiver, const QString& firstPicture,
                std::function<void(QHash<QString, QJsonObject>)> done,
                std::function<void(const QString&)> failed);
// "2048 × 2500 px · DICOM window C 40 / W 400", the parts that exist; empty without an entry.
QString readout(const QHash<QString, QJsonObject>& info, const QString& picturePath);

struct ComparePair {
  int left = 0;
  int right = 1;
  bool operator==(const ComparePair&) const = default;
};
// The pictures a comparison opens on: the first path naming "left" and the first naming "right"
// (any letter case, folders included), else the first two.
ComparePair comparePair(const std::vector<std::string>& files);
// The second pane when a comparison starts: moved to the next picture (wrapping) when both panes
// show the same one.
int compareRight(int left, int right, int count);
// The next or previous picture, wrapping at both ends.
int stepPicture(int number, bool next, int count);

// Brightness -0.5...0.5, contrast 0.5...3.
struct Adjustment {
  double brightness = 0;
  double contrast = 1;
  bool operator==(const Adjustment&) const = default;
};
Adjustment adjusted(Adjustment value, double brightnessChange, double contrastChange);
// Some zoom text (of either pane) says the picture is not fitted.
bool isZoomed(const QString& first, const QString& second);

}  // namespace orvane::app::Imaging
