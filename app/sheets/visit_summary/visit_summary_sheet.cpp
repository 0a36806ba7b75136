/*
 * Drives one visit summary from building to handing it over. The model builds it and calls back;
 * that callback stores the page fit and the summary, draws the preview, switches the stack from
 * its waiting page and enables the buttons. Preview, PDF, print and package all use the same
 * stored fit and page size, so they show the same page. The actions check the summary pointer
 * first and do nothing while it is null. Packing is the one long step with its own flag, which
 * blocks a second package until the model reports back, and results and failures end up in the
 * status line.
 */
#include "sheets/visit_summary/visit_summary_sheet.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStyle>
#include <QVBoxLayout>

#include "core/clinical/visit_summary.h"
#include "kit/form_widgets.h"
#include "kit/format.h"
#include "kit/icons.h"
#include "kit/plural.h"
#include "kit/spinner.h"
#include "model/app_model.h"
#include "model/share_package.h"
#include "model/visit_summary_export.h"
#include "model/visit_summary_layout.h"
#include "shell/registry.h"

namespace orvane::app {

// The page as it will print, on a drop shadow, one point to a pixel.
class SummaryPagePreview : public QWidget {
 public:
  // Room around the page for the shadow, which reaches at most 10 pixels out: 8 of spread plus 2
  // of downward shift.
  static constexpr int inset = 24;

  // The size is fixed because the scroll area takes it as the extent to scroll. Fractions round up
  // so the page edge is not cut: a page 595.3 points wide gives 596 + 48 = 644 pixels.
  SummaryPagePreview(QSizeF page, QWidget* parent) : QWidget(parent), page_(page) {
    setObjectName("summaryPage");
    setFixedSize(qCeil(page.width()) + 2 * inset, qCeil(page.height()) + 2 * inset);
  }
  // Hides QWidget::show() by name and does not make the widget visible; it only swaps the content
  // and asks for a repaint. The content is worked out here once, at the fit's level, so that
  // painting does not repeat that work.
  void show(std::shared_ptr<const VisitSummary> summary, VisitSummaryPage::Fit fit) {
    content_ = VisitSummaryPage::content(*summary, fit.level);
    scale_ = fit.scale;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!content_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF sheet(inset, inset, page_.width(), page_.height());
    // Eight translucent black rectangles from the widest inward, with alpha 2 at i = 8 up to 9 at
    // i = 1. They overlap, so the shadow is darkest at the page edge and fades outwards.
    for (int i = 8; i > 0; --i) {
      painter.fillRect(sheet.translated(0, 2).adjusted(-i, -i, i, i), QColor(0, 0, 0, 10 - i));
    }
    // Moves the origin to the page corner, since the layout is given only a page size and no
    // offset. The shadow above is drawn in widget coordinates and so must come before this.
    painter.translate(inset, inset);
    VisitSummaryLayout::paint(painter, *content_, page_, scale_);
  }

 private:
  QSizeF page_;
  // Empty until the first show(); until then paintEvent draws nothing.
  std::optional<VisitSummaryPage::Content> content_;
  double scale_ = 1.0;
};

namespace {

// Start folder for the save panels. Qt can name a desktop folder that does not exist, so the home
// folder stands in when it is not a directory.
QString desktopFolder() {
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  return QFileInfo(desktop).isDir() ? desktop : QDir::homePath();
}

// A title such as "Labs & notes" becomes "Labs && notes", which the check box draws with a single
// "&".
QString withLiteralAmpersands(QString text) {
  // A check box reads "&" as the mark of its shortcut key.
  return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace

// The page size is set in the initializer list because fitToWindow() and the preview both need it
// in the body.
VisitSummarySheet::VisitSummarySheet(AppModel& model, QWidget* parent)
    : QDialog(parent), model_(model), page_(VisitSummaryExporter::defaultPageSize()) {
  setWindowTitle(QStringLiteral("Doctor Visit Summary"));
  fitToWindow();
  // The window can change its size while the sheet is open: the sheet follows it.
  if (parent) parent->window()->installEventFilter(this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildHeader());
  layout->addWidget(FormWidgets::divider(this));

  // The order of the pages matters: index 0 is the waiting page shown first, index 1 the preview
  // that build() switches to.
  stack_ = new QStackedWidget(this);
  auto* preparing = busyPage(QStringLiteral("Preparing…"), stack_, 80);
  stack_->addWidget(preparing);

  auto* scroll = new QScrollArea(stack_);
  scroll->setObjectName("summaryScroll");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  scroll->setBackgroundRole(QPalette::Mid);
  preview_ = new SummaryPagePreview(page_, scroll);
  scroll->setWidget(preview_);
  stack_->addWidget(scroll);
  layout->addWidget(stack_, 1);

  popover_ = buildSharePopover();
  // Must follow buildHeader() and buildSharePopover(), as it uses the buttons they create without
  // a null check.
  refreshButtons();
  // A sheet asked for at start-up opens before the library does: it builds once one is open.
  connect(&model_, &AppModel::libraryChanged, this, [this] {
    // A summary already built stays for the life of the sheet, so later library changes do not
    // replace it. The second test stops a new build while one is under way.
    if (!summary_ && !building_) build();
  });
  build();
}

// On a screen with 1000 usable pixels of height the sheet asks for 920, and never for more than
// 980; without a screen it asks for 820. The 110 added to the width covers the preview's two
// insets of 24 and leaves about 62 to spare. Over a window of 800 by 600 the result is at most 760
// by 560.
void VisitSummarySheet::fitToWindow() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  int height = screen ? std::min(screen->availableGeometry().height() - 80, 980) : 820;
  int width = qRound(page_.width()) + 110;
  if (const QWidget* parent = parentWidget()) {
    // A sheet reaching past its window's edges would hide its buttons off the window.
    constexpr int margin = 20;
    const QWidget* window = parent->window();
    height = std::min(height, window->height() - 2 * margin);
    width = std::min(width, window->width() - 2 * margin);
  }
  resize(width, height);
}

// Refits and recentres only while the sheet is visible; a hidden one is fitted in setVisible().
// The event is passed on rather than consumed, so the window still handles its own resize.
bool VisitSummarySheet::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && isVisible() && parentWidget() &&
      watched == parentWidget()->window()) {
    fitToWindow();
    move(parentWidget()->window()->geometry().center() - rect().center());
  }
  return QDialog::eventFilter(watched, event);
}

void VisitSummarySheet::setVisible(bool visible) {
  // The window may have changed its size since the sheet was made; fitted before it is placed.
  if (visible && !isVisible()) fitToWindow();
  QDialog::setVisible(visible);
}

QWidget* VisitSummarySheet::buildHeader() {
  auto* header = new QWidget(this);
  auto* column = new QVBoxLayout(header);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(8);
  auto* title =
      FormWidgets::text(QStringLiteral("Doctor Visit Summary"), header, FormWidgets::Style::headline);
  QFont titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  column->addWidget(title);
  column->addSpacing(-6);
  column->addWidget(
      FormWidgets::text(QStringLiteral("One page built from your records — no AI is used to write "
                                       "it. Check it before you hand it over."),
                        header, FormWidgets::Style::secondary));

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  // Buttons made here join actions_, so refreshButtons() keeps them disabled until there is a
  // summary. Done is made separately and stays usable all along.
  const auto add = [&](const char* name, const QString& text, const QString& symbol) {
    auto* button = new QPushButton(Icons::symbol(symbol), text, header);
    button->setObjectName(QLatin1String(name));
    // Push buttons in a dialog are auto-default, so Return would press whichever has the focus;
    // turning that off leaves Return to Done.
    button->setAutoDefault(false);
    buttons->addWidget(button);
    actions_ << button;
    return button;
  };
  connect(add("copyButton", QStringLiteral("Copy as Text"), QStringLiteral("doc.on.doc")),
          &QPushButton::clicked, this, &VisitSummarySheet::copyAsText);
  connect(add("saveButton", QStringLiteral("Save as PDF…"), QStringLiteral("arrow.down.doc")),
          &QPushButton::clicked, this, [this] {
            if (!summary_) return;
            auto* dialog =
                new QFileDialog(this, QStringLiteral("The summary is your private medical information — "
                                                     "choose where to keep it."));
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setAcceptMode(QFileDialog::AcceptSave);
            dialog->setNameFilter(QStringLiteral("PDF (*.pdf)"));
            dialog->setDefaultSuffix(QStringLiteral("pdf"));
            dialog->setDirectory(desktopFolder());
            dialog->selectFile(QStringLiteral("Health summary ") +
                               QString::fromStdString(summary_->generatedOn) + QStringLiteral(".pdf"));
            connect(dialog, &QFileDialog::fileSelected, this, &VisitSummarySheet::saveAsPDF);
            // open() returns at once, so the file is written later from the fileSelected signal.
            // Cancelling sends no such signal and nothing is written.
            dialog->open();
          });
  shareButton_ = add("shareButton", QStringLiteral("Share Package…"), QStringLiteral("shippingbox"));
  shareButton_->setToolTip(
      QStringLiteral("A zip file for your doctor: this summary as PDF plus the source documents you choose"));
  connect(shareButton_, &QPushButton::clicked, this, &VisitSummarySheet::openShare);
  auto* printButton = add("printButton", QStringLiteral("Print…"), QStringLiteral("printer"));
  printButton->setShortcut(QKeySequence::Print);
  connect(printButton, &QPushButton::clicked, this, &VisitSummarySheet::print);
  auto* done = new QPushButton(QStringLiteral("Done"), header);
  done->setObjectName("doneButton");
  done->setDefault(true);
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(done);
  column->addLayout(buttons);

  status_ = FormWidgets::text(QString(), header, FormWidgets::Style::secondary);
  status_->setObjectName("statusLine");
  status_->setAlignment(Qt::AlignRight);
  // Room for two lines of text, so a long message cannot keep pushing the preview down.
  status_->setMaximumHeight(status_->fontMetrics().lineSpacing() * 2 + 2);
  // Takes no space until the first setMessage() shows it.
  status_->hide();
  column->addWidget(status_);
  return header;
}

QFrame* VisitSummarySheet::buildSharePopover() {
  // A popup window closes by itself on a click outside it, so it needs no cancel button.
  auto* popover = new QFrame(this, Qt::Popup);
  popover->setObjectName("sharePopover");
  popover->setFrameShape(QFrame::StyledPanel);
  popover->setFixedWidth(440);
  auto* column = new QVBoxLayout(popover);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(8);
  column->addWidget(
      FormWidgets::text(QStringLiteral("Share with your doctor"), popover, FormWidgets::Style::headline));
  column->addWidget(FormWidgets::text(
      QStringLiteral(
          "Makes one zip file with this summary (PDF) and copies of the documents it cites. Your originals "
          "are not changed. Untick anything you don't want to hand over."),
      popover, FormWidgets::Style::caption));
  auto* scroll = new QScrollArea(popover);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setMaximumHeight(220);
  // Stays empty here; refreshShareList() fills it each time the popover is opened.
  shareList_ = new QWidget(scroll);
  new QVBoxLayout(shareList_);
  shareList_->layout()->setContentsMargins(0, 0, 0, 0);
  shareList_->layout()->setSpacing(4);
  scroll->setWidget(shareList_);
  column->addWidget(scroll);
  auto* row = new QHBoxLayout;
  shareCount_ = FormWidgets::text(QString(), popover, FormWidgets::Style::caption);
  shareCount_->setObjectName("shareCount");
  row->addWidget(shareCount_, 1);
  createButton_ = FormWidgets::primaryButton(QStringLiteral("Create Package…"), QString(), popover);
  createButton_->setObjectName("createPackageButton");
  connect(createButton_, &QPushButton::clicked, this, [this] {
    // Hidden before the save panel opens, because an open popup grabs mouse and keyboard input.
    // The ticks survive in shareChosen_, not in the popover.
    popover_->hide();
    makePackage(std::nullopt);
  });
  row->addWidget(createButton_);
  column->addLayout(row);
  return popover;
}

// The returned flag records whether a build was started; when it is false, the next libraryChanged
// tries again.
void VisitSummarySheet::build() {
  building_ = model_.buildVisitSummary(this, [this](std::shared_ptr<const VisitSummary> summary) {
    // The fit is in place before the page is first drawn.
    pageFit_ = VisitSummaryLayout::bestFit(*summary, page_, model_.summaryFitOptions());
    summary_ = std::move(summary);
    preview_->show(summary_, pageFit_);
    stack_->setCurrentIndex(1);
    refreshButtons();
    emit summaryReady();
    // With this launch option a package of every cited document is made as soon as the summary is
    // ready, with no save panel.
    if (auto path = model_.launchOptions().text(QStringLiteral("testSharePackage"))) makePackage(*path);
  });
}

// Worked out afresh on each call from the fit's level, the current time and the model's documents,
// so the ticks are kept as ids and not as rows. Empty while there is no summary.
QVector<DocRow> VisitSummarySheet::citedDocuments() const {
  if (!summary_) return {};
  return SharePackage::citedDocuments(
      VisitSummaryPage::printedDocumentIDs(*summary_, pageFit_.level, std::chrono::system_clock::now()),
      model_.documentsByID());
}

// Updates the set and the count label but not the check box, which is the usual caller. Adding an
// id twice or removing an absent one changes nothing. With three chosen, the label starts "3 of "
// and goes on with the number cited.
void VisitSummarySheet::setChosen(const QString& id, bool chosen) {
  if (chosen) {
    shareChosen_.insert(id);
  } else {
    shareChosen_.remove(id);
  }
  shareCount_->setText(
      QStringLiteral("%1 of ").arg(shareChosen_.size()) +
      Fmt::counted(static_cast<qint64>(citedDocuments().size()), QStringLiteral("document")));
}

// The text is stored before the signal goes out, so a listener that calls message() reads the new
// one.
void VisitSummarySheet::setMessage(const QString& text) {
  message_ = text;
  status_->setText(text);
  status_->show();
  emit messageChanged();
}

void VisitSummarySheet::setSharing(bool sharing) {
  sharing_ = sharing;
  refreshButtons();
  emit sharingChanged();
}

// The order matters: the loop also covers the share button, whose stricter rule must be applied
// after it. The create button needs no summary test, since openShare() does not open its popover
// without one.
void VisitSummarySheet::refreshButtons() {
  for (QPushButton* button : actions_) button->setEnabled(summary_ != nullptr);
  shareButton_->setEnabled(summary_ && !sharing_);
  createButton_->setEnabled(!sharing_);
}

// The text comes from the whole summary and takes no account of the page fit, unlike the PDF and
// the printout.
void VisitSummarySheet::copyAsText() {
  if (!summary_) return;
  QApplication::clipboard()->setText(QString::fromStdString(summary_->markdown()));
  setMessage(QStringLiteral("Copied"));
}

// Exceptions from the writer stop here and become the status text, so "Saved" appears only after
// the writer has returned normally.
void VisitSummarySheet::saveAsPDF(const QString& path) {
  if (!summary_ || path.isEmpty()) return;
  try {
    VisitSummaryExporter::writePDF(*summary_, path.toStdString(), pageFit_, page_);
    setMessage(QStringLiteral("Saved ") + QFileInfo(path).fileName());
  } catch (const std::exception& e) {
    setMessage(QStringLiteral("Could not save: ") + QString::fromUtf8(e.what()));
  }
}

void VisitSummarySheet::print() {
  if (!summary_) return;
  // Shared because the dialog holds only a raw pointer and print() returns while it is still open.
  // The copy in the accepted handler keeps the printer alive until the dialog is gone.
  auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
  printer->setDocName(QStringLiteral("Health summary"));
  printer->setPageSize(QPageSize(page_, QPageSize::Point, QString(), QPageSize::FuzzyMatch));
  // Puts the painter's origin at the corner of the paper instead of the printable area, to agree
  // with the paper rectangle used for painting below.
  printer->setFullPage(true);
  printer->setPageMargins(QMarginsF(0, 0, 0, 0));
  auto* dialog = new QPrintDialog(printer.get(), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The summary and fit are copied when the dialog opens, so the job prints the page as it was
  // then.
  connect(dialog, &QDialog::accepted, this, [this, printer, summary = summary_, fit = pageFit_] {
    QPainter painter;
    if (!painter.begin(printer.get())) {
      setMessage(QStringLiteral("Could not print: the printer could not be started."));
      return;
    }
    VisitSummaryExporter::paintInto(painter, printer->paperRect(QPrinter::DevicePixel), *summary, fit, page_);
    // Some failures show only when the job is closed, so end() is called explicitly and checked
    // instead of being left to the destructor.
    if (!painter.end())
      setMessage(QStringLiteral("Could not print: the page could not be sent to the printer."));
  });
  dialog->open();
}

void VisitSummarySheet::refreshShareList() {
  QLayout* list = shareList_->layout();
  // A layout item does not own its widget, so both are deleted. Deleting at once is possible
  // because openShare() calls this, not a signal from one of the boxes being removed.
  while (QLayoutItem* item = list->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const QVector<DocRow> cited = citedDocuments();
  for (const DocRow& row : cited) {
    auto* entry = new QWidget(shareList_);
    auto* lines = new QVBoxLayout(entry);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    auto* box = new QCheckBox(withLiteralAmpersands(row.title.isEmpty() ? row.filename : row.title), entry);
    box->setObjectName(QStringLiteral("share-") + row.id);
    // Set before the signal is connected, so the initial tick does not run setChosen() for each
    // row.
    box->setChecked(shareChosen_.contains(row.id));
    connect(box, &QCheckBox::toggled, this, [this, id = row.id](bool on) { setChosen(id, on); });
    lines->addWidget(box);
    auto* second =
        FormWidgets::text(Fmt::date(row.docDate.value_or(QString())) + QStringLiteral(" · ") + row.filename,
                          entry, FormWidgets::Style::caption);
    second->setWordWrap(false);
    // Indents the date and file name by the width of the tick box plus 6, to sit under the title
    // rather than under the box.
    second->setContentsMargins(box->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 6, 0, 0, 0);
    lines->addWidget(second);
    list->addWidget(entry);
  }
  // An empty id removes nothing from the set; the call is made only to refresh the count label,
  // which also covers an empty list.
  setChosen(QString(), false);
}

// Starts from every cited document each time, so ticks removed in an earlier opening are not
// remembered. The set must be filled before the list is built, because the boxes read their state
// from it.
void VisitSummarySheet::openShare() {
  if (!summary_ || sharing_) return;
  shareChosen_.clear();
  for (const DocRow& row : citedDocuments()) shareChosen_.insert(row.id);
  refreshShareList();
  popover_->adjustSize();
  // Lines up the right edges, just below the button. With a button 130 wide and the popover 440
  // wide, the x offset is 130 - 440 = -310.
  popover_->move(
      shareButton_->mapToGlobal(QPoint(shareButton_->width() - popover_->width(), shareButton_->height())));
  popover_->show();
}

// Without a destination this only opens the save panel, and pack() runs once a file is chosen,
// with the documents ticked at that moment. With one, pack() runs directly and ignores the ticks.
void VisitSummarySheet::makePackage(const std::optional<QString>& destination) {
  if (sharing_ || !summary_) return;
  const QString day = QString::fromStdString(summary_->generatedOn);
  if (!destination) {
    auto* dialog = new QFileDialog(
        this, QStringLiteral("The package holds your private medical documents — choose where to keep it."));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilter(QStringLiteral("Zip archive (*.zip)"));
    dialog->setDefaultSuffix(QStringLiteral("zip"));
    dialog->setDirectory(desktopFolder());
    dialog->selectFile(QStringLiteral("Health summary ") + day + QStringLiteral(".zip"));
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
      if (!path.isEmpty()) pack(path, false);
    });
    dialog->open();
    return;
  }
  pack(*destination, true);
}

// The guard is repeated here because the save panel does not block, so the state may have changed
// since makePackage() checked it. With nothing ticked the list is empty and packing still goes
// ahead.
void VisitSummarySheet::pack(const QString& destination, bool everything) {
  if (sharing_ || !summary_) return;
  const QString day = QString::fromStdString(summary_->generatedOn);
  std::vector<SharePackage::Chosen> included;
  for (const DocRow& row : citedDocuments()) {
    if (everything || shareChosen_.contains(row.id)) included.push_back({row, model_.fileLocation(row)});
  }
  SharePackage::Plan plan;
  try {
    // The order is fixed: prepare() yields the plan, which says where the PDF goes, and the
    // contents are written after it. If prepare() itself throws, the plan keeps its initial value;
    // if a later step does, its work folder is discarded.
    plan = SharePackage::prepare(day, included, destination.toStdString());
    VisitSummaryExporter::writePDF(*summary_, plan.pdf(), pageFit_, page_);
    SharePackage::writeContents(plan, day);
  } catch (const std::exception& e) {
    if (!plan.work.empty()) SharePackage::discard(plan.work);
    setMessage(QStringLiteral("Could not create the package: ") + QString::fromUtf8(e.what()));
    return;
  }
  // Set only after the preparation has succeeded, so the failure path above has no flag to reset.
  // From here the callback must clear it.
  setSharing(true);
  setMessage(QStringLiteral("Preparing the package…"));
  const QString fileName = QFileInfo(destination).fileName();
  // The list of missing files is copied into the callback because the plan is local and gone by
  // then. No count means failure, with the reason in the error text; sharing ends in either case,
  // before the message is shown.
  model_.writeSharePackage(
      plan, this, [this, fileName, missing = plan.missing](std::optional<int> copied, const QString& error) {
        setSharing(false);
        if (!copied) {
          setMessage(QStringLiteral("Could not create the package: ") + error);
        } else {
          setMessage(SharePackage::savedMessage(fileName, *copied, missing));
        }
      });
}

// The maker returns a plain pointer; a parent, when given, owns the sheet as usual in Qt.
ORVANE_REGISTER_SHEET(Registry::visitSummary,
                      [](AppModel& model, QWidget* parent) { return new VisitSummarySheet(model, parent); });

}  // namespace orvane::app
