/*
 * Turns a study record into what the Imaging screen shows: thumbnails, mode cards, the mode to
 * open and the text of document rows. Paths for display are simply joined to the records folder,
 * whereas paths meant for the desktop are first resolved on disk and checked to lie inside it. The
 * card ids tie the parts together, since the choice of a mode returns the id of one of the cards
 * built here. Nothing is stored between calls apart from constant tables and the shared opener.
 */
#include "model/imaging_study_view.h"

#include <algorithm>
#include <system_error>

#include <QFileInfo>

#include "kit/desktop_open.h"
#include "kit/file_path.h"
#include "kit/format.h"
#include "kit/plural.h"
#include "kit/std_text.h"

namespace orvane::app::Imaging {

namespace fs = std::filesystem;

namespace {

// The middle file of the largest slice stack (the first of equally large ones).
std::optional<std::string> middleSlice(const std::vector<ImageStack>& stacks) {
  const ImageStack* largest = nullptr;
  for (const ImageStack& stack : stacks) {
    if (!largest || stack.files.size() > largest->files.size()) largest = &stack;
  }
  if (!largest || largest->files.empty()) return std::nullopt;
  // With 5 files this is index 2, the exact middle; with 4 it is also index 2, the later of the
  // two middle ones.
  return largest->files[largest->files.size() / 2];
}

// The canonical form of a path and whether it lies strictly inside the canonical root.
std::optional<fs::path> insideRoot(const Root& root, const std::string& relative) {
  if (!root || relative.empty()) return std::nullopt;
  std::error_code error;
  // Both sides are made canonical, so links and ".." are gone before they are compared. This needs
  // both paths to exist; a missing file ends in nothing.
  const fs::path base = fs::canonical(*root, error);
  if (error) return std::nullopt;
  const fs::path target = fs::canonical(*root / relative, error);
  if (error) return std::nullopt;
  const fs::path rel = target.lexically_relative(base);
  // For a root /r, a target /r/a/b gives "a/b" and passes, /x gives "../x" and is refused, and the
  // root itself gives "." and is refused too. An absolute `relative` replaces the root when joined
  // and so has to pass the same test.
  if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
  return target;
}

}  // namespace

// Joins without looking at the disk, so the result may name a file that does not exist. Paths for
// the desktop come from desktopFile and studyFolder instead.
std::optional<QString> resolve(const Root& root, const std::string& relative) {
  if (!root) return std::nullopt;
  return fromPath(*root / relative);
}

std::optional<QString> thumbnailPath(const ImagingStudy& study, const Root& root) {
  if (!root) return std::nullopt;
  const std::vector<std::string> pictures = study.pictureFiles();
  if (!pictures.empty()) return resolve(root, pictures.front());
  if (const auto slice = middleSlice(study.sliceStacks())) return resolve(root, *slice);
  // Pages without a preview are passed over, so a later page can still supply the picture.
  for (const WebViewer& viewer : study.viewers) {
    if (viewer.preview) return resolve(root, *viewer.preview);
  }
  return std::nullopt;
}

// Kinds of content the study lacks get no card, but the reports card is added in every case, so
// the list is never empty and chooseMode has something to fall back on.
std::vector<ModeCard> modeCards(const ImagingStudy& study, const Root& root) {
  std::vector<ModeCard> cards;
  const std::vector<std::string> pictures = study.pictureFiles();
  const std::vector<ImageStack> slices = study.sliceStacks();
  if (!pictures.empty()) {
    cards.push_back({"pictures", study.modalityName() == "X-ray" ? "X-ray images" : "Images",
                     Fmt::counted(static_cast<qint64>(pictures.size()), QStringLiteral("image")),
                     "photo.on.rectangle", resolve(root, pictures.front()), false});
  }
  if (!slices.empty()) {
    std::size_t total = 0;
    for (const ImageStack& stack : slices) total += stack.files.size();
    const auto middle = middleSlice(slices);
    // Always plural, as the card is meant to read: a stack holds more than one slice anyway.
    cards.push_back({"slices", "Slices", Fmt::count(static_cast<qint64>(total)) + " images",
                     "square.stack.3d.down.right", middle ? resolve(root, *middle) : std::nullopt, false});
  }
  for (const WebViewer& viewer : study.viewers) {
    std::optional<QString> thumbnail;
    if (viewer.preview) {
      thumbnail = resolve(root, *viewer.preview);
    } else if (!slices.empty()) {
      // Without a preview of its own, a 3-D page borrows the middle slice of the first stack with
      // "cor" in its name (lower case only), or else of the last stack. If the chosen stack has no
      // files, the card has no thumbnail.
      const auto cor = std::find_if(slices.begin(), slices.end(), [](const ImageStack& s) {
        return s.name.find("cor") != std::string::npos;
      });
      const ImageStack& fallback = cor != slices.end() ? *cor : slices.back();
      if (!fallback.files.empty()) thumbnail = resolve(root, fallback.files[fallback.files.size() / 2]);
    }
    // The id is the page's path, the same value chooseMode returns for a "3d" request; the two
    // must stay alike.
    cards.push_back({fromStd(viewer.path), shortTitle(study, fromStd(viewer.title)), "Interactive 3D",
                     "rotate.3d", thumbnail, true});
  }
  if (!study.dicomSeries.empty()) {
    cards.push_back({"dicom", "Original (DICOM)", "Adjust window / level", "circle.lefthalf.filled",
                     std::nullopt, false});
  }
  // Counts the merged ids, so a document that is both stored and related counts once.
  cards.push_back({"info", "Reports & series",
                   Fmt::counted(static_cast<qint64>(reportIDs(study).size()), QStringLiteral("document")),
                   "doc.text.magnifyingglass", std::nullopt, false});
  return cards;
}

QString shortTitle(const ImagingStudy& study, const QString& title) {
  static const QString separator = QStringLiteral(" \u00B7 ");
  // Keeps what follows the last separator; a title without one is kept whole.
  QString piece = title.split(separator).last();
  if (const auto part = study.bodyPartName()) {
    const QString lowered = fromStd(*part).toLower();
    // The space belongs to the match: for the body part "Knee", "Knee surface" loses five
    // characters and ends as "Surface", while "Kneecap" and a bare "Knee" stay as they are.
    if (piece.toLower().startsWith(lowered + ' ')) piece = piece.mid(lowered.size() + 1);
  }
  if (!piece.isEmpty()) piece[0] = piece[0].toUpper();
  return piece;
}

QStringList reportIDs(const ImagingStudy& study) {
  QStringList ids;
  auto add = [&](const std::string& id) {
    const QString text = fromStd(id);
    // The first occurrence decides the place, so an id in both lists stays among the stored
    // reports.
    if (!ids.contains(text)) ids.push_back(text);
  };
  for (const std::string& id : study.reportDocumentIds) add(id);
  if (study.relatedDocumentIds) {
    for (const std::string& id : *study.relatedDocumentIds) add(id);
  }
  return ids;
}

QString chooseMode(const ImagingStudy& study, const std::vector<ModeCard>& cards, const QString& current,
                   const std::optional<QString>& request, bool initial) {
  auto isCard = [&](const QString& id) {
    return std::any_of(cards.begin(), cards.end(), [&](const ModeCard& c) { return c.id == id; });
  };
  if (request) {
    // No fixed card is called "3d"; the word stands for the first 3-D page and is translated to
    // its path. Without such pages, it is treated like any request that matches no card.
    if (*request == "3d" && !study.viewers.empty()) return fromStd(study.viewers.front().path);
    if (isCard(*request)) return *request;
  }
  // On first showing, `current` is ignored. Later it is kept as long as its card still exists, so
  // a request that can't be met doesn't move the user elsewhere.
  if (!initial && isCard(current)) return current;
  return cards.empty() ? QString() : cards.front().id;
}

QString typeWords(const QString& type) {
  QStringList words = QString(type).replace('_', ' ').split(' ');
  for (QString& word : words) {
    if (word.isEmpty()) continue;
    // The rest of the word is lowered as well, so "CT_SCAN" becomes "Ct Scan".
    word = word.left(1).toUpper() + word.mid(1).toLower();
  }
  return words.join(' ');
}

QString documentLine(const std::optional<DocRow>& row) {
  // The date part is there even without a row; type and provider join only when known, so no
  // separator is left dangling.
  QStringList parts{Fmt::date(row && row->docDate ? *row->docDate : QString())};
  if (row && row->documentType) parts << typeWords(*row->documentType);
  if (row && row->provider) parts << *row->provider;
  return parts.join(QStringLiteral(" \u00B7 "));
}

std::optional<QString> desktopFile(const Root& root, const std::string& relative) {
  static const QStringList allowed{"png",  "jpg",  "jpeg", "gif",  "bmp", "tif",
                                   "tiff", "webp", "heic", "html", "htm"};
  const auto target = insideRoot(root, relative);
  if (!target) return std::nullopt;
  std::error_code error;
  if (!fs::is_regular_file(*target, error)) return std::nullopt;
  const QString path = fromPath(*target);
  // The suffix is that of the resolved target, not of a link to it, and only the last one counts:
  // "SCAN.JPG" passes, "scan.png.sh" does not.
  if (!allowed.contains(QFileInfo(path).suffix().toLower())) return std::nullopt;
  return path;
}

// The records folder itself is refused, as insideRoot accepts only what lies below it.
std::optional<QString> studyFolder(const Root& root, const std::string& relative) {
  const auto target = insideRoot(root, relative);
  std::error_code error;
  if (!target || !fs::is_directory(*target, error)) return std::nullopt;
  return fromPath(*target);
}

// Returns a reference to the shared opener, so assigning to it changes it for every user of that
// service.
std::function<bool(const QUrl&)>& desktopOpener() {
  return DesktopOpen::services().openUrl;
}

bool openOnDesktop(const std::optional<QString>& checkedPath, QWidget* parent) {
  // An empty path gives false without reaching the opener. Pass only results of desktopFile or
  // studyFolder, as nothing is checked again here.
  return checkedPath && DesktopOpen::open(*checkedPath, parent);
}

}  // namespace orvane::app::Imaging
