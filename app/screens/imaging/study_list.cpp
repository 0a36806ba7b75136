/*
 * Feeds and paints the list of imaging studies. The list model holds its own copy of the
 * application model's studies, and row numbers index that copy, so they are good only until the
 * next reload. The delegate reads the study straight from the list model by row and draws it by
 * hand instead of going through the text roles. A thumbnail missing from the shared cache is
 * requested during painting; its arrival repaints the view, and that paint finds it in the cache.
 */
#include "screens/imaging/study_list.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextLayout>

#include "kit/chart_palette.h"
#include "kit/chip.h"
#include "kit/elided_label.h"
#include "kit/format.h"
#include "kit/icons.h"
#include "kit/thumbnail.h"
#include "model/app_model.h"

namespace orvane::app {

namespace {

// Part of both the cache key and the request, which have to agree: with different sizes a loaded
// picture would not be found under the key looked up.
constexpr double thumbnailPixels = 160;
const QColor modalityColour(0xAF52DE);

QString dateText(const ImagingStudy& study) {
  return Fmt::date(QString::fromStdString(study.studyDate.value_or("")));
}

QFont titleFont(const QFont& base, bool compact) {
  QFont font = base;
  font.setWeight(QFont::Medium);
  if (compact) font.setPointSizeF(font.pointSizeF() * 0.92);
  return font;
}

QFont dateFont(const QFont& base) {
  QFont font = base;
  font.setPointSizeF(font.pointSizeF() * 0.85);
  return font;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Model

StudyListModel::StudyListModel(AppModel& model, QObject* parent) : QAbstractListModel(parent), model_(model) {
  // A copy, not a view of the application model's list: changes there show only after reload.
  studies_ = model_.studies();
}

int StudyListModel::rowCount(const QModelIndex& parent) const {
  // The list is flat, so a valid parent, which is a row, has no children.
  return parent.isValid() ? 0 : static_cast<int>(studies_.size());
}

QVariant StudyListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const ImagingStudy& s = study(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(s.displayTitle());
    case Qt::AccessibleTextRole:
      // Spoken text carries what the painted row shows by other means: the date line and the 3D
      // chip.
      return QString::fromStdString(s.displayTitle()) + QStringLiteral(", ") + dateText(s) +
             (s.has3D() ? QStringLiteral(", has 3D views") : QString());
    case idRole:
      return QString::fromStdString(s.id);
    default:
      return {};
  }
}

void StudyListModel::reload() {
  // The swap has to stand between the two reset calls, so that views drop their old indexes before
  // the row count changes.
  beginResetModel();
  studies_ = model_.studies();
  endResetModel();
}

// Linear search by id. Returns -1 when no study has it, so callers must check before using the
// result with study, which does no range check.
int StudyListModel::rowOf(const QString& id) const {
  const std::string key = id.toStdString();
  for (std::size_t i = 0; i < studies_.size(); ++i) {
    if (studies_[i].id == key) return static_cast<int>(i);
  }
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Delegate

StudyDelegate::StudyDelegate(const StudyListModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

QSize StudyDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // Room for the title's most lines: two beside the chips, three in the compact layout.
  const int line = QFontMetrics(option.font).lineSpacing();
  // With a line spacing of 16 a row is 78 high in the compact layout and 68 otherwise. The width
  // is left at 0 because paint uses whatever rectangle the view gives.
  return {0, model_.app().imagingCompact() ? line * 4 + 14 : line * 2 + 36};
}

QImage StudyDelegate::thumbnail(const ImagingStudy& study, const QWidget* view) const {
  const auto path = model_.app().thumbnailURL(study);
  if (!path) return {};
  ThumbnailLoader& loader = ThumbnailLoader::shared();
  const QString key = ThumbnailLoader::key(*path, thumbnailPixels);
  // The cache is asked first, so a key still noted in asked_ doesn't hide a picture that has since
  // been loaded.
  if (auto cached = loader.cache().find(key)) return *cached;
  // A key in asked_ is either on its way or has failed. Without this test each repaint would send
  // another request.
  if (asked_.contains(key) || !view) return {};
  asked_.insert(key);
  // The view may be closed before the picture arrives; the guarded pointer then turns null and the
  // repaint is skipped.
  QPointer<const QWidget> target(view);
  auto* self = const_cast<StudyDelegate*>(this);
  loader.request(*path, thumbnailPixels, self, [self, key, target](QImage image) {
    // A picture that could not be made is not asked for again; one that was is in the cache now
    // (and asked for again should the cache let it go).
    if (!image.isNull()) self->asked_.remove(key);
    if (target) const_cast<QWidget*>(target.data())->update();
  });
  return {};
}

void StudyDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  // Leaves the style to draw the background and selection alone; the texts are drawn below.
  opt.text.clear();
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

  const ImagingStudy& study = model_.study(index.row());
  const bool compact = model_.app().imagingCompact();
  const QPalette& pal = option.palette;
  const QRect content = option.rect.adjusted(6, 3, -6, -3);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);

  // The thumbnail: the picture filling a rounded square on black, or the photo symbol.
  const int side = compact ? 34 : 54;
  // Centres the square in the row: a 68 high row leaves 62 of content, so a 54 square starts 4
  // pixels below its top.
  const QRect frame(content.left(), content.top() + (content.height() - side) / 2, side, side);
  painter->save();
  QPainterPath clip;
  clip.addRoundedRect(QRectF(frame), 6, 6);
  painter->setClipPath(clip);
  painter->fillRect(frame, Qt::black);
  const QAbstractItemView* view = qobject_cast<const QAbstractItemView*>(widget);
  const QImage image = thumbnail(study, view ? view->viewport() : widget);
  if (!image.isNull()) {
    // Scales until the shorter side fills the square: a 160 by 90 picture becomes 96 by 54, starts
    // 21 pixels left of the frame, and the clip cuts off both ends.
    const QSizeF scaled = QSizeF(image.size()).scaled(QSizeF(frame.size()), Qt::KeepAspectRatioByExpanding);
    painter->drawImage(QRectF(frame.left() + (side - scaled.width()) / 2,
                              frame.top() + (side - scaled.height()) / 2, scaled.width(), scaled.height()),
                       image);
  } else {
    // A third of the side, at least 12: 18 in the normal layout, and 12 in the compact one, where
    // 34 / 3 gives 11.
    const int symbol = std::max(12, side / 3);
    Icons::symbol(QStringLiteral("photo"), pal.color(QPalette::PlaceholderText))
        .paint(painter,
               QRect(frame.left() + (side - symbol) / 2, frame.top() + (side - symbol) / 2, symbol, symbol));
  }
  painter->restore();

  // The title (two lines at most, three in the compact layout) over the chips and date line,
  // the block centred in the row.
  const int left = frame.right() + 1 + 10;
  const int width = std::max(0, content.right() - left + 1);
  const QFont title = titleFont(option.font, compact);
  const QFont small = dateFont(option.font);
  const QFontMetrics tm(title), sm(small);
  const QStringList lines =
      ElidedLabel::linesAt(QString::fromStdString(study.displayTitle()), title, width, compact ? 3 : 2);
  const int chipHeight = Chip::sizeHint(option.font, QStringLiteral("x")).height();
  const int second = compact ? sm.lineSpacing() : std::max(chipHeight, sm.lineSpacing());
  const int block = static_cast<int>(lines.size()) * tm.lineSpacing() + 3 + second;
  // A block taller than the row starts at the top edge, not above it.
  int y = content.top() + std::max(0, (content.height() - block) / 2);
  painter->setFont(title);
  painter->setPen(pal.color(QPalette::WindowText));
  for (const QString& line : lines) {
    painter->drawText(QRect(left, y, width, tm.lineSpacing()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
    y += tm.lineSpacing();
  }
  y += 3;
  int x = left;
  // Draws one chip at x and moves x past it, so the date line starts after however many chips were
  // drawn.
  const auto chip = [&](const QString& text, const QColor& colour) {
    const QSize size = Chip::sizeHint(option.font, text);
    Chip::paint(*painter, QRect(x, y + (second - size.height()) / 2, size.width(), size.height()),
                option.font, text, colour);
    x += size.width() + 5;
  };
  if (!compact) {
    chip(QString::fromStdString(study.modalityName()), modalityColour);
    // The list's own highlight is a faint tint of the accent: the chip takes the full accent.
    if (study.has3D()) chip(QStringLiteral("3D"), accentColor(QGuiApplication::palette()));
  }
  painter->setFont(small);
  painter->setPen(secondaryColor(pal));
  const int room = std::max(0, content.right() - x + 1);
  painter->drawText(QRect(x, y, room, second), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    sm.elidedText(dateText(study), Qt::ElideRight, room));
  painter->restore();
}

}  // namespace orvane::app
