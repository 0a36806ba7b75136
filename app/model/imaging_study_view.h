#pragma once

// What the Imaging screen shows of one study, without widgets: file locations inside the records
// folder, the mode cards of the study detail and which one opens, the linked documents and the
// texts of their rows, and which disc files may be handed to the desktop.

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>
#include <QUrl>

#include "core/store/imaging_study.h"
#include "model/doc_row.h"

class QWidget;

namespace orvane::app::Imaging {

using Root = std::optional<std::filesystem::path>;

// The file of a path relative to the records folder; nothing without an open library.
std::optional<QString> resolve(const Root& root, const std::string& relative);

// The picture that stands for a study in lists: its first picture, else the middle slice of its
// largest slice stack, else the first preview of its 3-D pages.
std::optional<QString> thumbnailPath(const ImagingStudy& study, const Root& root);

struct ModeCard {
  QString id;
  QString title;
  QString subtitle;
  QString icon;
  std::optional<QString> thumbnail;
  bool is3D = false;
  bool operator==(const ModeCard&) const = default;
};

// The cards of the study detail, in the order they are offered: pictures, slices, one per 3-D
// page, the DICOM files, then reports and series.
std::vector<ModeCard> modeCards(const ImagingStudy& study, const Root& root);
// A 3-D page's title without what the card already says (the study's body part).
QString shortTitle(const ImagingStudy& study, const QString& title);
// Stored reports first, then documents dated near the study, each id once.
QStringList reportIDs(const ImagingStudy& study);

// The mode a study detail shows after a (possibly absent) request: `initial` when it is first
// shown. The request is always consumed by the caller, honoured or not.
QString chooseMode(const ImagingStudy& study, const std::vector<ModeCard>& cards, const QString& current,
                   const std::optional<QString>& request, bool initial);

// The document type as words: "lab_report" gives "Lab Report".
QString typeWords(const QString& type);
// The second line of a linked document's row: date, type and provider joined by " · ".
QString documentLine(const std::optional<DocRow>& row);

// The disc file as a path the desktop may open: a regular file inside the records folder (links
// resolved) whose extension is a picture's or a web page's. Anything else, a desktop entry or a
// script among them, is never handed on.
std::optional<QString> desktopFile(const Root& root, const std::string& relative);
// The study folder for the file manager: an existing folder inside the records folder.
std::optional<QString> studyFolder(const Root& root, const std::string& relative);

// Hands a checked file or folder to the desktop (the shared opener, which tests replace); false,
// and an alert offering the file manager, when nothing was opened.
std::function<bool(const QUrl&)>& desktopOpener();
bool openOnDesktop(const std::optional<QString>& checkedPath, QWidget* parent = nullptr);

}  // namespace orvane::app::Imaging
