/*
 * Shows one document: header and status banners on top, and below them a splitter with a file
 * preview on one side and a tabbed pane on the other. load() asks the model for the files, and the
 * answer goes to apply(), which stores it and calls refreshPreview() and refreshPane(). Those two
 * pick the visible widget from the stored state alone, so they can be called again after a change
 * of row, tab or files. Page changes from the PDF view, the text pane, the extracted data and the
 * model's page request meet in setPage(), which clamps the number and passes it on. The picture,
 * the "No preview" message, the extracted data and the edit form are built when first shown.
 */
#include "screens/documents/detail/detail_view.h"

#include <algorithm>
#include <filesystem>

#include <QFontDatabase>
#include <QFrame>
#include <QPdfDocument>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QUrl>
#include <QVBoxLayout>

#include "kit/empty_state.h"
#include "kit/file_path.h"
#include "kit/pdf_view.h"
#include "kit/shown_text.h"
#include "kit/spinner.h"
#include "kit/zoomable_page_image.h"
#include "model/app_model.h"
#include "screens/documents/detail/detail_header.h"
#include "screens/documents/detail/edit_view.h"
#include "screens/documents/detail/extracted_data.h"
#include "screens/documents/detail/status_banner.h"
#include "screens/documents/detail/text_pane.h"

namespace orvane::app {

namespace {

// The position of a value is its tab index, so the order must match the titles added in
// buildTabs(): index 2 is "data" and carries the title "Extracted".
const QStringList tabValues = {QStringLiteral("en"), QStringLiteral("orig"), QStringLiteral("data"),
                               QStringLiteral("details")};

}  // namespace

// Both halves of the splitter must exist before the calls at the end, because setPage() and the
// refresh methods use pdfView_, textPane_ and the two stacks without a null check. The first
// refresh shows what the row alone allows; load() then brings the files.
DocumentDetailView::DocumentDetailView(AppModel& model, const DocRow& doc, QWidget* parent)
    : QWidget(parent), model_(model), doc_(doc) {
  setObjectName("documentDetail");
  setProperty("docID", doc_.id);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  header_ = new DocumentDetailHeader(model_, doc_, this);
  layout->addWidget(header_);
  banners_ = new DocumentBanners(model_, doc_, this);
  layout->addWidget(banners_);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setForegroundRole(QPalette::Mid);
  layout->addWidget(divider);
  split_ = new QSplitter(Qt::Horizontal, this);
  split_->setObjectName("detailSplit");
  split_->setChildrenCollapsible(false);
  split_->setHandleWidth(1);
  split_->addWidget(buildPreview());
  split_->addWidget(buildTabs());
  split_->setStretchFactor(0, 1);
  split_->setStretchFactor(1, 1);
  split_->setSizes({360, 380});
  layout->addWidget(split_, 1);

  // load() asks for the PDF to be opened only while pdf_ is empty, so without the reset an
  // unlocked document would keep the PDF it had before.
  connect(banners_, &DocumentBanners::unlocked, this, [this] {
    pdf_.reset();
    load();
  });
  connect(&model_, &AppModel::revisionChanged, this, &DocumentDetailView::load);
  connect(&model_, &AppModel::requestedPageChanged, this, &DocumentDetailView::takeRequestedPage);
  // A page may have been requested before this view existed, when no signal could reach it, so the
  // pending request is picked up here as well.
  takeRequestedPage();
  refreshPreview();
  refreshPane();
  load();
}

QWidget* DocumentDetailView::buildPreview() {
  preview_ = new QStackedWidget(this);
  preview_->setObjectName("preview");
  preview_->setMinimumWidth(220);

  opening_ = busyPage(QStringLiteral("Opening…"), preview_);
  opening_->setObjectName("opening");
  preview_->addWidget(opening_);

  pdfView_ = new PDFKitView(preview_);
  pdfView_->setObjectName("pdfPreview");
  // A page the user scrolls to arrives on a later turn of the event loop: it is taken only while
  // the same document and the same opened PDF are still shown.
  connect(pdfView_, &PDFKitView::pageChanged, this, [this](int page) {
    if (!pdf_ || pdfView_->document() != pdf_.get()) return;
    setPage(page);
  });
  preview_->addWidget(pdfView_);

  transcription_ = new QPlainTextEdit(preview_);
  transcription_->setObjectName("transcriptionPreview");
  transcription_->setReadOnly(true);
  transcription_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  transcription_->setFrameShape(QFrame::NoFrame);
  transcription_->document()->setDocumentMargin(12);
  preview_->addWidget(transcription_);
  return preview_;
}

QWidget* DocumentDetailView::buildTabs() {
  auto* box = new QWidget(this);
  box->setMinimumWidth(250);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  tabs_ = new QTabBar(box);
  tabs_->setObjectName("tabPicker");
  tabs_->setAccessibleName(QStringLiteral("Document pane"));
  tabs_->setDocumentMode(true);
  tabs_->setExpanding(false);
  tabs_->setDrawBase(false);
  for (const QString& title : {QStringLiteral("English"), QStringLiteral("Original"),
                               QStringLiteral("Extracted"), QStringLiteral("Details")})
    tabs_->addTab(title);
  auto* tabRow = new QHBoxLayout;
  tabRow->setContentsMargins(8, 8, 8, 4);
  tabRow->addWidget(tabs_);
  tabRow->addStretch(1);
  column->addLayout(tabRow);
  // An index without a tab, such as -1, gives an empty text, which setTab() and refreshPane()
  // treat like the last tab.
  connect(tabs_, &QTabBar::currentChanged, this, [this](int index) { setTab(tabValues.value(index)); });

  pane_ = new QStackedWidget(box);
  pane_->setObjectName("tabPane");
  textPane_ = new DocumentTextPane(model_, pane_);
  connect(textPane_, &DocumentTextPane::pageRequested, this, &DocumentDetailView::setPage);
  pane_->addWidget(textPane_);
  column->addWidget(pane_, 1);
  return box;
}

// Ignores a row of another document and a row equal to the current one, so repeated calls cost no
// redraw. The files are not read again here: that happens in load(), which runs on the model's
// revision signal.
void DocumentDetailView::setDoc(const DocRow& doc) {
  if (doc.id != doc_.id || doc == doc_) return;
  doc_ = doc;
  header_->setDoc(doc_);
  banners_->setDoc(doc_);
  if (edit_) edit_->setDoc(doc_);
  refreshPreview();
  refreshPane();
}

void DocumentDetailView::setTab(const QString& tab) {
  if (tab == tab_) return;
  tab_ = tab;
  // Moving the tab bar would emit currentChanged and call setTab() again. For an unknown value,
  // which selects index 3, that second call would overwrite tab_ with "details".
  const QSignalBlocker block(tabs_);
  tabs_->setCurrentIndex(tabValues.contains(tab_) ? static_cast<int>(tabValues.indexOf(tab_)) : 3);
  refreshPane();
}

void DocumentDetailView::takeRequestedPage() {
  const auto requested = model_.requestedPage();
  if (!requested) return;
  // The request is cleared before it is used, so it is taken once, and a change signal caused by
  // the clearing finds nothing and returns.
  model_.setRequestedPage(std::nullopt);
  setPage(std::max(*requested, 1));
}

// The opened PDF wins over the count in the row, and the row over the page files; 0 means the
// length is not known. The last resort is the number of the last entry, not the number of entries:
// pages 1, 2 and 5 give 5, which relies on pages_ being in page order.
int DocumentDetailView::pageCount() const {
  if (pdf_ && pdf_->pageCount() > 0) return pdf_->pageCount();
  if (doc_.pageCount && *doc_.pageCount > 0) return static_cast<int>(*doc_.pageCount);
  if (!pages_.empty()) return static_cast<int>(pages_.back().page);
  return 0;
}

// With an unknown length only the lower bound holds. Page 9 stays 9 until the count arrives, and
// with 4 pages it then becomes 4; page 0 becomes 1 in both cases.
int DocumentDetailView::clamped(int page) const {
  const int count = pageCount();
  return std::max(1, count > 0 ? std::min(page, count) : page);
}

// The PDF view is told even when page_ already has this value, so asking again for the current
// page still reaches it. The text pane and the pageChanged signal follow only on a real change,
// which also ends the round trip when the PDF view itself reported the page.
void DocumentDetailView::setPage(int page) {
  page = clamped(page);
  if (pdfView_->document()) pdfView_->setPage(page);
  if (page == page_) return;
  page_ = page;
  textPane_->setCurrentPage(page_);
  emit pageChanged(page_);
}

// The second argument says whether the PDF has to be opened. A reload after a revision change
// therefore leaves an open PDF alone and refreshes only the rest.
void DocumentDetailView::load() {
  model_.loadDocumentFiles(doc_, !pdf_, this, [this](DocumentFiles files) {
    if (files.id != doc_.id) return;
    apply(std::move(files));
  });
}

void DocumentDetailView::apply(DocumentFiles files) {
  // Compared before extraction_ is overwritten below, as the old value is gone afterwards. The
  // first load counts as a change even when it finds no extraction.
  const bool extractionChanged = !loaded_ || files.extraction != extraction_;
  pages_ = std::move(files.pages);
  extraction_ = std::move(files.extraction);
  versions_ = files.versions;
  file_ = std::move(files.file);
  picture_ = files.picture;
  // A result without a PDF leaves the open one in place, which is what a reload that did not ask
  // for one needs.
  if (files.pdf) pdf_ = std::move(files.pdf);
  loaded_ = true;
  header_->setVersions(versions_);
  if (extractionChanged) extractedStale_ = true;
  refreshPreview();
  refreshPane();
  // The page asked for before the count was known now meets the document's real length.
  const int page = clamped(page_);
  if (page != page_) setPage(page);
  emit loaded();
}

// Read from the widget on show rather than from a stored state, so it cannot drift from the
// screen. The null tests matter because image_ and noPreview_ are null until they are built.
QString DocumentDetailView::previewCase() const {
  QWidget* shown = preview_->currentWidget();
  if (shown == opening_) return QStringLiteral("opening");
  if (shown == pdfView_) return QStringLiteral("pdf");
  if (shown && shown == image_) return QStringLiteral("image");
  if (shown && shown == noPreview_) return QStringLiteral("none");
  return QStringLiteral("text");
}

// The first case that fits wins: waiting, PDF, picture, no preview, text of the first page. Other
// file types do not wait for the load, so they show the "No preview" message until their pages
// arrive.
void DocumentDetailView::refreshPreview() {
  // A PDF or picture waits for the load that finds its file.
  if (!loaded_ && (doc_.fileType == QLatin1String("pdf") || doc_.fileType == QLatin1String("image"))) {
    preview_->setCurrentWidget(opening_);
    return;
  }
  if (pdf_) {
    // The document is handed over only when it is a different one, so a refresh after a reload
    // does not disturb the reader's place. A new document starts at page_, which may have been
    // requested before it was opened.
    if (pdfView_->document() != pdf_.get()) {
      pdfView_->setDocument(pdf_.get());
      pdfView_->setPage(page_);
    }
    preview_->setCurrentWidget(pdfView_);
    return;
  }
  // A file named like a picture that holds none (a program, say) falls to the cases below.
  if (doc_.fileType == QLatin1String("image") && file_ && picture_ && fileUrl(*file_) != unreadableUrl_) {
    const QUrl url = fileUrl(*file_);
    // The widget is kept while the file stays the same. Deleting the old one also takes it out of
    // the stack.
    if (!image_ || image_->url() != url) {
      delete image_;
      image_ = new ZoomableImage(url, preview_);
      image_->setObjectName("imagePreview");
      preview_->addWidget(image_);
      // A picture whose header reads but whose pixels do not (cut short): no empty canvas.
      connect(image_, &ZoomableImage::unreadable, this, [this] {
        // Remembered before the widget goes, because the refresh below would otherwise build the
        // same picture again and fail again. With the URL noted it falls through to the text or
        // "No preview" case.
        unreadableUrl_ = image_->url();
        image_->deleteLater();  // inside its own signal
        image_ = nullptr;
        refreshPreview();
      });
    }
    preview_->setCurrentWidget(image_);
    return;
  }
  if (pages_.empty()) {
    // The status detail explains why there is nothing to see; without one the file name stands in.
    const QString description = shownText(doc_.statusDetail ? *doc_.statusDetail : doc_.filename);
    if (!noPreview_ || noPreviewText_ != description) {
      delete noPreview_;
      noPreview_ = new EmptyState(QStringLiteral("doc"), QStringLiteral("No preview"), description, preview_);
      noPreview_->setObjectName("noPreview");
      noPreviewText_ = description;
      preview_->addWidget(noPreview_);
    }
    preview_->setCurrentWidget(noPreview_);
    return;
  }
  const QString text = QString::fromStdString(pages_.front().transcription);
  // Setting the text again would reset the scroll position and selection, so an unchanged text is
  // left alone.
  if (transcription_->toPlainText() != text) transcription_->setPlainText(text);
  preview_->setCurrentWidget(transcription_);
}

// One text pane serves both languages and is told by tab_ which to show. Any value other than
// "en", "orig" and "data" ends at the edit form.
void DocumentDetailView::refreshPane() {
  if (tab_ == QLatin1String("en") || tab_ == QLatin1String("orig")) {
    textPane_->showPages(doc_, pages_, tab_);
    textPane_->setCurrentPage(page_);
    pane_->setCurrentWidget(textPane_);
    return;
  }
  if (tab_ == QLatin1String("data")) {
    // A changed extraction only sets the stale mark, and the view is rebuilt when its tab is
    // shown, or at once if it is the current tab.
    if (!extracted_ || extractedStale_) {
      delete extracted_;
      extracted_ = new ExtractedDataView(doc_.id, extraction_, pane_);
      connect(extracted_, &ExtractedDataView::pageRequested, this, &DocumentDetailView::setPage);
      pane_->addWidget(extracted_);
      extractedStale_ = false;
    }
    pane_->setCurrentWidget(extracted_);
    return;
  }
  // Built once and never replaced, so text typed into the form survives tab changes and reloads.
  if (!edit_) {
    edit_ = new DocumentEditView(model_, doc_, pane_);
    pane_->addWidget(edit_);
  }
  pane_->setCurrentWidget(edit_);
}

}  // namespace orvane::app
