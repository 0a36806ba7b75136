/*
 * Holds the arithmetic and text rules of two picture viewers as free functions that keep no state,
 * so callers pass in positions and counts and store what comes back. Indexes are zero-based;
 * slices stop at the ends of a stack, while pictures wrap around. Picture details flow from
 * loadExport through readExport and parseExport into a hash keyed by file name, which readout then
 * queries for one picture at a time.
 */
#include "model/imaging_viewers.h"
#include "kit/plural.h"
#include "model/app_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace orvane::app::Imaging {

int firstStack(const std::vector<ImageStack>& stacks) {
  if (stacks.empty()) return -1;
  // A stack of exactly 10 files does not qualify; 11 is the smallest that does.
  const auto it =
      std::find_if(stacks.begin(), stacks.end(), [](const ImageStack& s) { return s.files.size() > 10; });
  return it == stacks.end() ? 0 : static_cast<int>(it - stacks.begin());
}

int middleSlice(int count) {
  // An even count gives the later of the two middle slices: 4 files open at index 2, as do 5.
  return count > 0 ? count / 2 : 0;
}

int stepSlice(int position, int delta, int count) {
  if (count <= 0) return 0;
  return std::clamp(position + delta, 0, count - 1);
}

int dragSlice(int start, double dy, int count) {
  if (count <= 0) return 0;
  // From slice 5, a drag of 30 points gives 7.5 and so slice 8. The clamp below runs before the
  // cast because converting a double outside the range of int is undefined.
  const double wanted = std::round(start + dy / 12.0);  // std::round rounds halves away from zero
  return static_cast<int>(std::clamp(wanted, 0.0, static_cast<double>(count - 1)));
}

QString stackLabel(const ImageStack& stack) {
  return QString::fromStdString(stack.displayName()) + QStringLiteral(" \u00B7 ") +
         Fmt::count(static_cast<qint64>(stack.files.size())) + " images";
}

QHash<QString, QJsonObject> parseExport(const QByteArray& json) {
  QHash<QString, QJsonObject> info;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return info;
  const QJsonValue files = doc.object().value("files");
  if (!files.isArray()) return info;
  const QJsonArray entries = files.toArray();
  // Every element must be an object, or the file is of another shape altogether.
  if (!std::all_of(entries.begin(), entries.end(), [](const QJsonValue& v) { return v.isObject(); }))
    return info;
  for (const QJsonValue& value : entries) {
    const QJsonObject entry = value.toObject();
    const QJsonValue file = entry.value("file");
    // An entry without a text "file" is skipped on its own and the others are still kept.
    if (file.isString()) info.insert(file.toString(), entry);
  }
  return info;
}

QHash<QString, QJsonObject> readExport(const QString& firstPicture) {
  QFile file(QFileInfo(firstPicture).dir().filePath(exportFileName));
  if (!QFileInfo(file.fileName()).isFile() || file.size() > exportFileLimit) return {};
  if (!file.open(QIODevice::ReadOnly)) return {};
  // The size was checked before opening, so this bound still limits memory if the file has grown
  // since.
  return parseExport(file.read(exportFileLimit + 1));
}

namespace {

// A JSON number that is a whole number within the range of 64-bit integers.
std::optional<qint64> wholeNumber(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  const double d = value.toDouble();
  // The bound lies just under 2^63, about 9.22e18, so the cast cannot overflow. 2048.0 passes,
  // 2048.5 does not.
  if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
  return static_cast<qint64>(d);
}

// A window value truncated toward zero; nothing for a value that is not a finite number in range.
std::optional<qint64> truncated(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  const double d = std::trunc(value.toDouble());
  if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
  return static_cast<qint64>(d);
}

}  // namespace

QString readout(const QHash<QString, QJsonObject>& info, const QString& picturePath) {
  // Only the bare file name is compared, case-sensitively, so the picture's folder plays no part
  // in the match.
  const auto it = info.constFind(QFileInfo(picturePath).fileName());
  if (it == info.constEnd()) return {};
  QStringList parts;
  const QJsonValue dimensions = it->value("dimensions");
  if (dimensions.isArray() && dimensions.toArray().size() == 2) {
    const auto a = wholeNumber(dimensions.toArray().at(0)), b = wholeNumber(dimensions.toArray().at(1));
    if (a && b) parts << QString::number(*a) + QStringLiteral(" \u00D7 ") + QString::number(*b) + " px";
  }
  // A missing key reads as an undefined value and gives nothing, and one number without the other
  // is left out. 40.7 shows as 40.
  const auto centre = truncated(it->value("window_center")), width = truncated(it->value("window_width"));
  if (centre && width)
    parts << "DICOM window C " + QString::number(*centre) + " / W " + QString::number(*width);
  return parts.join(QStringLiteral(" \u00B7 "));
}

ComparePair comparePair(const std::vector<std::string>& files) {
  ComparePair pair;
  // The two words are searched independently, so both panes can land on one picture: for "a.png",
  // "left.png" both indexes are 1. compareRight separates such a pair.
  auto find = [&](const QString& word, int fallback) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (QString::fromStdString(files[i]).toLower().contains(word)) return static_cast<int>(i);
    }
    return fallback;
  };
  pair.left = find("left", 0);
  pair.right = find("right", 1);
  return pair;
}

int compareRight(int left, int right, int count) {
  if (count > 0 && right == left) return (left + 1) % count;
  return right;
}

int stepPicture(int number, bool next, int count) {
  if (count <= 0) return number;
  // Adding count keeps the remainder from going negative: from 0 of 5, back gives 4. This relies
  // on number already being a valid index.
  return next ? (number + 1) % count : (number - 1 + count) % count;
}

Adjustment adjusted(Adjustment value, double brightnessChange, double contrastChange) {
  // Excess is dropped rather than remembered, so a change in the opposite direction takes effect
  // at once.
  return {std::clamp(value.brightness + brightnessChange, -0.5, 0.5),
          std::clamp(value.contrast + contrastChange, 0.5, 3.0)};
}

bool isZoomed(const QString& first, const QString& second) {
  auto zoomed = [](const QString& t) { return !t.startsWith("Fit") && t != QStringLiteral("\u2014"); };
  return zoomed(first) || zoomed(second);
}

void loadExport(AppModel& model, QObject* receiver, const QString& firstPicture,
                std::function<void(QHash<QString, QJsonObject>)> done,
                std::function<void(const QString&)> failed) {
  // The path is captured by value because the task outlives this call. readExport turns an absent
  // or malformed file into an empty hash, so those cases reach done, not failed.
  model.tasks().run<QHash<QString, QJsonObject>>(
      QStringLiteral("imaging.export"), receiver,
      [firstPicture](std::stop_token) { return readExport(firstPicture); }, std::move(done),
      std::move(failed));
}

}  // namespace orvane::app::Imaging
