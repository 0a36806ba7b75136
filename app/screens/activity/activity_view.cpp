/*
 * Shows Apple Health data as a searchable, grouped list of types beside the chosen type's detail,
 * with an import footer below the list and a guide page for when there is nothing to show. The
 * constructor builds the widgets, fills them from empty data and then requests a load, whose
 * result in data_ and typeInfo_ feeds the list, the footer and the page choice. selected_ outlives
 * list rebuilds and is what select and showDetail bring the row and the detail in line with.
 * Imports are started through the model, and its change signals refresh the footer and page.
 */
#include "screens/activity/activity_view.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "charts/sparkline.h"
#include "core/library/library.h"
#include "kit/alert.h"
#include "kit/empty_state.h"
#include "kit/file_path.h"
#include "kit/form_widgets.h"
#include "kit/format.h"
#include "kit/icons.h"
#include "kit/load_when_shown.h"
#include "kit/plural.h"
#include "kit/preferences.h"
#include "kit/spinner.h"
#include "kit/tool_tip.h"
#include "model/app_model.h"
#include "shell/health_detail_view.h"
#include "shell/registry.h"
#include "shell/search_field.h"

namespace orvane::app {

namespace {

ORVANE_REGISTER_SCREEN(SidebarItem::activity,
                       [](AppModel& model, QWidget* parent) { return new ActivityView(model, parent); });

// Holds a row's type identifier. Section headers are given no value under it, so reading it from
// them yields an empty string, which tells a header from a type row.
constexpr int typeRole = Qt::UserRole + 1;

// Plain text format keeps markup characters in names and messages from being rendered. The
// "secondary" property records the label's normal colour role, because markSelection overwrites
// the role on the selected row and needs to know what to put back.
QLabel* activityLabel(const QString& text, QWidget* parent, double scale = 1.0, bool secondary = false) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  if (scale != 1.0) label->setFont(FormWidgets::scaled(label->font(), scale));
  if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
  label->setProperty("secondary", secondary);
  return label;
}

}  // namespace

// The order matters: both pages are built first, because the refresh calls use the list, search
// and footer widgets without null checks, and the load is requested last, when everything its
// result touches exists.
ActivityView::ActivityView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("activityScreen"));
  // The remembered type may have no data in this library. It is used as it is until the first
  // load, which replaces it if repairedSelection returns something else.
  selected_ = Preferences::read(model_.defaults(), Preferences::healthMetric).toString();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  pages_ = new QStackedWidget(this);
  split_ = new QSplitter(Qt::Horizontal, pages_);
  split_->setObjectName(QStringLiteral("activitySplit"));
  split_->setChildrenCollapsible(false);
  split_->addWidget(buildList());
  detailHost_ = new QWidget(split_);
  detailHost_->setMinimumWidth(480);
  auto* detailLayout = new QVBoxLayout(detailHost_);
  detailLayout->setContentsMargins(0, 0, 0, 0);
  split_->addWidget(detailHost_);
  split_->setStretchFactor(1, 1);
  split_->setSizes({290, 900});
  // The order of adding fixes the page indexes refreshPage relies on: 0 is the list with its
  // detail, 1 is the guide.
  pages_->addWidget(split_);
  pages_->addWidget(buildGuide());
  layout->addWidget(pages_);

  for (auto signal :
       {&AppModel::healthImportStatusChanged, &AppModel::pendingHealthExportsChanged,
        &AppModel::isImportingHealthChanged, &AppModel::healthExportToImportChanged,
        &AppModel::healthDataThroughChanged, &AppModel::healthImportNoticeChanged, &AppModel::libraryChanged})
    connect(&model_, signal, this, [this] {
      // Only the footer and page follow these signals directly. The list is rebuilt when a load
      // delivers new data or the search text changes.
      refreshFooter();
      refreshPage();
    });
  auto* afterChange = model_.loadAfterChanges(this, [this] { load(); });
  connect(&model_, &AppModel::libraryChanged, this, &ActivityView::load);
  refreshList();
  refreshFooter();
  showDetail();
  afterChange->request();
}

// Creates search_ and list_, both of which refreshList reads, and through buildFooter the widgets
// refreshFooter fills. The column stays between 250 and 360 pixels wide however the splitter is
// dragged.
QWidget* ActivityView::buildList() {
  auto* column = new QWidget(this);
  column->setObjectName(QStringLiteral("activityList"));
  column->setMinimumWidth(250);
  column->setMaximumWidth(360);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* searchBox = new QWidget(column);
  auto* searchLayout = new QVBoxLayout(searchBox);
  searchLayout->setContentsMargins(8, 8, 8, 8);
  search_ = new SearchField(model_, QStringLiteral("Search activity"), searchBox);
  search_->setObjectName(QStringLiteral("activitySearch"));
  connect(search_, &QLineEdit::textChanged, this, &ActivityView::refreshList);
  searchLayout->addWidget(search_);
  layout->addWidget(searchBox);
  layout->addWidget(FormWidgets::divider(column));
  list_ = new QListWidget(column);
  list_->setObjectName(QStringLiteral("activityTypes"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
    // Clicking empty space keeps the type shown.
    if (!current) return;
    // Recolours the rows before the type is looked at. A click then goes on to select, which finds
    // the row already current, leaves the scroll position alone and only swaps the detail.
    markSelection();
    const QString type = current->data(typeRole).toString();
    if (!type.isEmpty()) select(type);
  });
  layout->addWidget(list_, 1);
  layout->addWidget(FormWidgets::divider(column));
  layout->addWidget(buildFooter(column));
  return column;
}

// Builds the footer's parts once, without their changing texts. refreshFooter decides afterwards
// which of progress, import button and notice are visible and what they say.
QWidget* ActivityView::buildFooter(QWidget* parent) {
  auto* footer = new QWidget(parent);
  footer->setObjectName(QStringLiteral("importFooter"));
  footer->setAutoFillBackground(true);
  footer->setBackgroundRole(QPalette::AlternateBase);
  auto* column = new QVBoxLayout(footer);
  column->setContentsMargins(10, 8, 10, 8);
  column->setSpacing(5);

  progress_ = new QWidget(footer);
  auto* progressRow = new QHBoxLayout(progress_);
  progressRow->setContentsMargins(0, 0, 0, 0);
  progressRow->setSpacing(6);
  progressRow->addWidget(new Spinner(14, progress_), 0, Qt::AlignTop);
  status_ = activityLabel(QString(), progress_, 0.88, true);
  status_->setObjectName(QStringLiteral("importStatus"));
  status_->setWordWrap(true);
  // Caps the wrapped status at two lines plus 2 pixels, so a long message cannot keep pushing the
  // list up: a line spacing of 15 gives 32 pixels.
  status_->setMaximumHeight(status_->fontMetrics().lineSpacing() * 2 + 2);
  progressRow->addWidget(status_, 1);
  column->addWidget(progress_);

  newExport_ =
      FormWidgets::primaryButton(QStringLiteral("Import new export"), QStringLiteral("sparkles"), footer);
  newExport_->setObjectName(QStringLiteral("importNewExport"));
  connect(newExport_, &QPushButton::clicked, this, [this] {
    // The pending list is read again at the click, since it may have changed after the button was
    // shown. The first entry is imported, the same one the tool tip names, and false asks for an
    // ordinary import where confirmReimport passes true.
    if (!model_.pendingHealthExports().isEmpty())
      model_.importHealth(model_.pendingHealthExports().first(), false);
  });
  column->addWidget(newExport_);

  // An export that added nothing because it is older than what is there says so, with the way to
  // bring it in anyway.
  notice_ = new QWidget(footer);
  notice_->setObjectName(QStringLiteral("importNotice"));
  auto* noticeColumn = new QVBoxLayout(notice_);
  noticeColumn->setContentsMargins(0, 0, 0, 2);
  noticeColumn->setSpacing(4);
  noticeText_ = activityLabel(QString(), notice_, 0.88);
  noticeText_->setObjectName(QStringLiteral("importNoticeText"));
  noticeText_->setWordWrap(true);
  noticeColumn->addWidget(noticeText_);
  auto* reimportOlder = new QPushButton(QStringLiteral("Re-import Everything\u2026"), notice_);
  reimportOlder->setObjectName(QStringLiteral("importNoticeReimport"));
  connect(reimportOlder, &QPushButton::clicked, this, [this] {
    // The notice is looked up at the click, not when the button is built, so the file offered is
    // the current notice's. With no notice left the click does nothing.
    if (const auto& notice = model_.healthImportNotice()) confirmReimport(notice->file);
  });
  noticeColumn->addWidget(reimportOlder, 0, Qt::AlignLeft);
  column->addWidget(notice_);

  auto* line = new QHBoxLayout;
  line->setSpacing(6);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  through_ = activityLabel(QString(), footer, 0.88);
  through_->setObjectName(QStringLiteral("dataThrough"));
  texts->addWidget(through_);
  records_ = activityLabel(QString(), footer, 0.8, true);
  records_->setObjectName(QStringLiteral("recordsSeen"));
  texts->addWidget(records_);
  line->addLayout(texts, 1);
  importMenu_ = new QToolButton(footer);
  importMenu_->setObjectName(QStringLiteral("importMenu"));
  importMenu_->setAutoRaise(true);
  importMenu_->setPopupMode(QToolButton::InstantPopup);
  importMenu_->setIcon(Icons::symbol(QStringLiteral("square.and.arrow.down")));
  importMenu_->setToolTip(QStringLiteral("Import an Apple Health export"));
  importMenu_->setAccessibleName(QStringLiteral("Import Apple Health export"));
  // The menu starts empty and belongs to the button; refreshFooter fills it, because its entries
  // depend on the last import.
  importMenu_->setMenu(new QMenu(importMenu_));
  line->addWidget(importMenu_, 0, Qt::AlignVCenter);
  column->addLayout(line);
  return footer;
}

QWidget* ActivityView::buildGuide() {
  auto* page = new QWidget(pages_);
  page->setObjectName(QStringLiteral("activityGuide"));
  auto* column = new QVBoxLayout(page);
  column->addStretch(1);
  auto* empty = new EmptyState(
      QStringLiteral("heart.text.square"), QStringLiteral("Bring in your Apple Health data"),
      QStringLiteral(
          "On the iPhone open Health \u2192 your profile picture \u2192 Export All Health Data, then put "
          "export.zip in your records folder (for example \u201CApple Health/export.zip\u201D). Later "
          "exports only add what's new."),
      page);
  column->addWidget(empty);
  auto* button = FormWidgets::primaryButton(QStringLiteral("Import export.zip\u2026"), QString(), page);
  button->setObjectName(QStringLiteral("guideImport"));
  connect(button, &QPushButton::clicked, this, &ActivityView::chooseFile);
  column->addWidget(button, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return page;
}

// Reads the data through ActivityData and applies it in the callback. data_ and typeInfo_ are
// replaced together before any refresh, since rows take names from one and values from the other.
// loaded_ is set before refreshPage, which does not show the guide without it.
void ActivityView::load() {
  ActivityData::load(model_, this, [this](ActivityData::Loaded result) {
    data_ = std::move(result);
    typeInfo_ = typeMap(data_.types);
    loaded_ = true;
    // Works out which type should be selected given what the library now holds. It is only
    // compared here; selected_ keeps its old value until select changes it, so the list is first
    // rebuilt around the old choice.
    const QString repaired =
        ActivityData::repairedSelection(selected_, typeInfo_, !data_.types.isEmpty(), data_.counts);
    refreshList();
    refreshFooter();
    refreshPage();
    if (repaired != selected_) {
      // Going through select rather than assigning selected_ also saves the new choice, moves the
      // current row and replaces the detail.
      select(repaired);
    } else if (detail_) {
      showDetail();
    }
    emit loaded();
  });
}

// Makes a type the chosen one, whether the call comes from a row or from load. Moving the current
// row fires currentItemChanged, which calls back in here; selected_ is already set by then, so
// with a detail in place the nested call returns at the first line.
void ActivityView::select(const QString& type) {
  // The detail is checked too, so that a type already in selected_ but not yet on display still
  // gets its view.
  if (type == selected_ && detail_) return;
  selected_ = type;
  Preferences::write(model_.defaults(), Preferences::healthMetric, type);
  // A type hidden by the search filter matches no row. The current row is then left as it is,
  // while the choice is still saved and its detail shown.
  for (int i = 0; i < list_->count(); ++i) {
    // The row is moved and centred only when it is not current yet; otherwise clicking a visible
    // row would make the list jump.
    if (list_->item(i)->data(typeRole).toString() == type && list_->currentRow() != i) {
      list_->setCurrentRow(i);
      list_->scrollToItem(list_->item(i), QAbstractItemView::PositionAtCenter);
    }
  }
  showDetail();
}

// Brings the detail in line with selected_. Repeated calls for the same type keep the existing
// view, so a reload does not throw away what the user has set in it.
void ActivityView::showDetail() {
  // A new type gets a fresh detail: nothing of the previous one's state carries over.
  if (detail_ && detail_->type() == selected_) return;
  if (detail_) {
    // The old view is hidden and taken out of the host at once, leaving the layout to its
    // successor. The object itself is deleted once control returns to the event loop, so code of
    // its own that may still be running is not cut off.
    detail_->hide();
    detail_->setParent(nullptr);
    detail_->deleteLater();
  }
  detail_ = new HealthDetailView(model_, selected_, Preferences::rangeHealth, true, detailHost_);
  detailHost_->layout()->addWidget(detail_);
}

// Builds one row from the current data_ and typeInfo_. The widget has no parent; refreshList
// passes it to setItemWidget, which gives the list ownership. Rows are not updated in place: new
// data means new rows.
QWidget* ActivityView::rowWidget(const QString& type) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("row-") + type);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(8, 1, 8, 1);
  line->setSpacing(8);
  // These three show a symbol and a total, where other types show a caption, an optional sparkline
  // and the latest value. A type missing from the counts reads 0.
  if (type == HealthPseudoType::workouts || type == HealthPseudoType::ecg ||
      type == HealthPseudoType::events) {
    const QString symbol = type == HealthPseudoType::workouts ? QStringLiteral("figure.walk")
                           : type == HealthPseudoType::ecg    ? QStringLiteral("waveform.path.ecg")
                                                              : QStringLiteral("heart.circle");
    QLabel* icon = FormWidgets::symbol(symbol, palette().color(QPalette::WindowText), 16, row);
    icon->setObjectName(type + QStringLiteral("Icon"));
    // Remembered so that markSelection can recognise this label as a symbol and draw it again in
    // another colour.
    icon->setProperty("symbol", symbol);
    line->addWidget(icon);
    line->addWidget(activityLabel(ActivityData::name(type, typeInfo_), row));
    line->addStretch(1);
    QLabel* count = activityLabel(Fmt::count(data_.counts.value(type, 0)), row, 1.0, true);
    count->setObjectName(type + QStringLiteral("Count"));
    line->addWidget(count);
    return row;
  }
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  QLabel* name = activityLabel(ActivityData::name(type, typeInfo_), row);
  // An explicit minimum replaces the label's own, which would be the full text width. A long name
  // can then be squeezed in a narrow column instead of pushing the value out of the row.
  name->setMinimumWidth(40);
  texts->addWidget(name);
  texts->addWidget(activityLabel(ActivityData::rowCaption(type, typeInfo_, data_.recent), row, 0.8, true));
  line->addLayout(texts, 1);
  const auto recent = data_.recent.constFind(type);
  // A sparkline needs at least three points. A type with two gets none but still shows its latest
  // value, and a type with no recent entry shows a dash.
  if (recent != data_.recent.constEnd() && recent->spark.size() >= 3) {
    auto* spark = new Sparkline(recent->spark, SeriesColor::appleHealth, row);
    spark->setFixedSize(50, 20);
    line->addWidget(spark);
  }
  QLabel* value = activityLabel(recent != data_.recent.constEnd() ? recent->latest : QStringLiteral("\u2014"),
                                row, 0.95, true);
  value->setObjectName(QStringLiteral("latest"));
  value->setMinimumWidth(60);
  value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  line->addWidget(value);
  row->setAccessibleName(ActivityData::rowAccessibleText(type, typeInfo_, data_.recent));
  return row;
}

// Rebuilds all rows from the loaded data and the search text. If the filter hides the selected
// type, no row is made current, but selected_ and the detail stay, and the row is selected again
// when the filter lets it back in.
void ActivityView::refreshList() {
  // Clearing the list and restoring the current item would otherwise emit currentItemChanged in
  // the middle of the rebuild. With the signal blocked its handler does not run, which is why
  // markSelection is called by hand at the end.
  const QSignalBlocker blocker(list_);
  list_->clear();
  const QString filter = search_->text();
  for (const auto& group : ActivityData::groups()) {
    // Before the first read only the Workouts row is there.
    const QStringList shown = ActivityData::sectionRows(group, typeInfo_, data_.counts, filter);
    if (shown.isEmpty()) continue;
    auto* header = new QListWidgetItem(group.title, list_);
    // With no flags a header can be neither selected nor made current by mouse or keyboard, so the
    // selection skips from one section's rows to the next.
    header->setFlags(Qt::NoItemFlags);
    QFont font = FormWidgets::scaled(list_->font(), 0.85, QFont::DemiBold);
    header->setFont(font);
    // Without flags the header is drawn in the palette's disabled text colour, the secondary one,
    // taken from whichever palette is in place when it paints.
    header->setToolTip(plainToolTip(ActivityData::groupHelp(group.title)));
    // Width 0 leaves the width to the view, and 14 pixels are added around the text: a font height
    // of 16 gives a header of 30.
    header->setSizeHint(QSize(0, QFontMetrics(font).height() + 14));
    for (const QString& type : shown) {
      auto* item = new QListWidgetItem(list_);
      item->setData(typeRole, type);
      QWidget* row = rowWidget(type);
      // Rows are at least 40 pixels high, so a hint of 34 becomes 40 while one of 52 is kept. The
      // item needs this size because the list does not take it from the embedded widget.
      item->setSizeHint(QSize(0, std::max(row->sizeHint().height(), 40)));
      list_->setItemWidget(item, row);
      if (type == selected_) list_->setCurrentItem(item);
    }
  }
  markSelection();
}

// Recolours each row's widgets by whether its item is current. The list paints the selection fill
// but does not restyle widgets placed on top of it, so this must follow each change of the current
// row and each rebuild.
void ActivityView::markSelection() {
  // The row on the selection fill reads in the selection's text colour.
  for (int i = 0; i < list_->count(); ++i) {
    QWidget* row = list_->itemWidget(list_->item(i));
    // Section headers have no widget and are skipped.
    if (!row) continue;
    const bool current = list_->item(i) == list_->currentItem();
    const QRgb onFill = palette().color(QPalette::HighlightedText).rgba();
    for (Sparkline* spark : row->findChildren<Sparkline*>())
      spark->setColor(current ? AppearanceColor(onFill, onFill) : SeriesColor::appleHealth);
    for (QLabel* label : row->findChildren<QLabel*>()) {
      // A symbol is a pixmap drawn in one colour: redrawn, or it stays dark on the highlight.
      if (const QString symbol = label->property("symbol").toString(); !symbol.isEmpty()) {
        // The role is captured rather than a finished colour, so the symbol's colour is looked up
        // in the palette handed to the callback.
        const QPalette::ColorRole role = current ? QPalette::HighlightedText : QPalette::WindowText;
        Icons::show(
            label, symbol, [role](const QPalette& palette) { return palette.color(role); }, label->size());
        continue;
      }
      // Off the selection a label returns to the role it was created with, as told by its
      // "secondary" property.
      label->setForegroundRole(current                                 ? QPalette::HighlightedText
                               : label->property("secondary").toBool() ? QPalette::PlaceholderText
                                                                       : QPalette::WindowText);
    }
  }
}

// Brings the footer in line with the model's import state and data_.lastImport. It also runs
// before the first load, when lastImport is empty, so the record count is hidden and the menu
// offers only the file import.
void ActivityView::refreshFooter() {
  const auto& status = model_.healthImportStatus();
  progress_->setVisible(status.has_value());
  status_->setText(status.value_or(QString()));
  const QStringList& pending = model_.pendingHealthExports();
  // Hidden while an import runs, as is the notice below, and the import menu is disabled, so this
  // footer offers no second import in the meantime.
  newExport_->setVisible(!pending.isEmpty() && !model_.isImportingHealth());
  if (!pending.isEmpty()) {
    // The path is shown relative to the records folder when a library is open, which tells apart
    // exports with the same file name; without a library only the name is shown.
    const std::filesystem::path file = toPath(pending.first());
    const QString where = model_.library() ? QString::fromStdString(model_.library()->paths().relative(file))
                                           : shownFileName(file);
    newExport_->setToolTip(plainToolTip(QStringLiteral("New export found: ") + where));
  }
  const auto& notice = model_.healthImportNotice();
  notice_->setVisible(notice.has_value() && !model_.isImportingHealth());
  if (notice) noticeText_->setText(notice->text);
  through_->setText(model_.healthDataThrough() ? QStringLiteral("Data through ") + *model_.healthDataThrough()
                                               : QStringLiteral("No export imported yet"));
  records_->setVisible(data_.lastImport.has_value());
  if (data_.lastImport) {
    // The count itself may be missing even though an import is recorded; a question mark then
    // stands in its place.
    const auto& seen = data_.lastImport->recordsSeen;
    records_->setText((seen ? Fmt::count(*seen) : QStringLiteral("?")) +
                      QStringLiteral(" records in the last export"));
  }
  importMenu_->setEnabled(!model_.isImportingHealth());
  QMenu* menu = importMenu_->menu();
  // Emptied before it is filled, or each refresh would add the same entries again. Clearing also
  // deletes the old actions, so no pointer to one may be kept between refreshes.
  menu->clear();
  menu->addAction(QStringLiteral("Import export.zip\u2026"), this, &ActivityView::chooseFile)
      ->setObjectName(QStringLiteral("importFile"));
  if (data_.lastImport) {
    QAction* reimport = menu->addAction(QStringLiteral("Re-import Everything\u2026"), this,
                                        [this] { confirmReimport(model_.healthExportToImport()); });
    reimport->setObjectName(QStringLiteral("reimportAll"));
    // The entry stays visible but disabled when there is no export file to read again.
    reimport->setEnabled(model_.healthExportToImport().has_value());
  }
}

// The guide needs all four conditions: a finished load, no recorded import, no import status and
// no types. Waiting for the load keeps it from flashing up at start, and an import status switches
// back to the page whose footer shows the progress.
void ActivityView::refreshPage() {
  const bool guide = loaded_ && !data_.lastImport && !model_.healthImportStatus() && data_.types.isEmpty();
  pages_->setCurrentIndex(guide ? 1 : 0);
}

// Opens the file panel without blocking; the choice arrives later through fileSelected, and the
// panel deletes itself when closed. Cancelling emits no fileSelected, so nothing is imported.
void ActivityView::chooseFile() {
  auto* panel = new QFileDialog(
      this, QStringLiteral("Choose the export.zip from Health \u2192 Export All Health Data"));
  panel->setObjectName(QStringLiteral("exportPanel"));
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setFileMode(QFileDialog::ExistingFile);
  panel->setNameFilter(QStringLiteral("Zip archives (*.zip)"));
  if (const auto root = model_.libraryRoot()) panel->setDirectory(fromPath(*root));
  connect(panel, &QFileDialog::fileSelected, this, [this](const QString& file) {
    if (!file.isEmpty()) model_.importHealth(file, false);
  });
  panel->open();
}

// Composes the confirmation text. Without a file it is only the general explanation. With one, the
// path follows, then the export's date cut to its first ten characters (2024-03-05 from 2024-03-05
// 08:12:00) or, failing that, the file's modification date, and last a warning if the export is
// older than the one imported before.
QString ActivityView::reimportMessage(const std::optional<HealthExportFile>& file) const {
  QString message = QStringLiteral(
      "Clears the Apple Health tables and imports the whole export again (about a minute). Use this if you "
      "added "
      "old data to Health.");
  if (file) {
    const std::filesystem::path path = toPath(file->path);
    const QString where = model_.library() ? QString::fromStdString(model_.library()->paths().relative(path))
                                           : shownFileName(path);
    message += QStringLiteral("\n\nExport: ") + where;
    // The export's own date where it is known: the file's may be years later than its data.
    if (!file->exportDate.isEmpty())
      message += QStringLiteral(", exported ") + Fmt::date(file->exportDate.left(10));
    else if (file->modified.isValid())
      message += QStringLiteral(", saved ") + Fmt::date(file->modified.date().toString(Qt::ISODate));
    if (file->olderThanLastImport)
      message += QStringLiteral(
          "\nThis export is older than the one imported last: data recorded after it will be gone until a "
          "newer "
          "export is imported.");
  }
  return message;
}

// Asks before a full re-import, from either the notice or the menu. Without a file the question
// still appears, but confirming it does nothing.
void ActivityView::confirmReimport(const std::optional<HealthExportFile>& file) {
  QMessageBox* box = makeAlert(QMessageBox::Warning, QStringLiteral("Re-import everything from this export?"),
                               reimportMessage(file), this);
  box->setObjectName(QStringLiteral("reimportConfirm"));
  box->addButton(QMessageBox::Cancel);
  QPushButton* run = box->addButton(QStringLiteral("Re-import Everything"), QMessageBox::DestructiveRole);
  // The file is captured by value: the box outlives this call, and the model may point to another
  // export by the time the button is clicked. What is imported is therefore the file the message
  // described.
  connect(run, &QPushButton::clicked, this, [this, file] {
    if (file) model_.importHealth(file->path, true);
  });
  box->open();
}

}  // namespace orvane::app
