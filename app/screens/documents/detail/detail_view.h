#pragma once

// The detail of one document on the documents screen: its header, status banners, a preview of
// its file beside a pane of four tabs (English text, original text, extracted data, the user's
// edits). Everything is read off the GUI thread; a load is tagged with the document and its
// generation, and only the newest load of the document shown is applied. A detail is made for one
// document: the screen makes a fresh one for another document, so no state carries over.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "core/store/record_files.h"
#include "model/doc_row.h"
#include "model/document_detail.h"

class QPdfDocument;
class QPlainTextEdit;
class QSplitter;
class QStackedWidget;
class QTabBar;

namespace orvane::app {

class AppModel;
class DocumentBanners;
class DocumentDetailHeader;
class DocumentEditView;
class DocumentTextPane;
class EmptyState;
class ExtractedDataView;
class PDFKitView;
class ZoomableImage;

class DocumentDetailView : public QWidget {
  Q_OBJECT

 public:
  DocumentDetailView(AppModel& model, const DocRow& doc, QWidget* parent = nullptr);

  const DocRow& doc() const { return doc_; }
  // The reloaded row of the same document.
  void setDoc(const DocRow& doc);

  int page() const { return page_; }
  // Goes to a page, clamped to 1...the document's page count; preview and text follow.
  void setPage(int page);
  QString tab() const { return tab_; }
  void setTab(const QString& tab);
  bool isLoaded() const { return loaded_; }
  const std::vector<PageFile>& pages() const { return pages_; }
  const std::optional<Extraction>& extraction() const { return extraction_; }
  const QStringList& versions() const { return versions_; }
  QPdfDocument* pdf() const { return pdf_.get(); }
  // The preview's shown case: "opening", "pdf", "image", "none" or "text".
  QString previewCase() const;

  DocumentDetailHeader* header() const { return header_; }
  DocumentBanners* banners() const { return banners_; }
  DocumentTextPane* textPane() const { return textPane_; }
  PDFKitView* pdfView() const { return pdfView_; }

  // Reads the pages, extraction and versions again (and opens the PDF when none is open).
  void load();

 signals:
  // A load was applied.
  void loaded();
  void pageChanged(int page);

 private:
  QWidget* buildPreview();
  QWidget* buildTabs();
  void apply(DocumentFiles files);
  void refreshPreview();
  void refreshPane();
  void takeRequestedPage();
  int pageCount() const;
  int clamped(int page) const;

  AppModel& model_;
  DocRow doc_;
  int page_ = 1;
  QString tab_ = QStringLiteral("en");
  std::vector<PageFile> pages_;
  std::optional<Extraction> extraction_;
  std::shared_ptr<QPdfDocument> pdf_;
  QStringList versions_;
  bool loaded_ = false;
  // Where the last load found the document's file (absent until then, or when it is missing).
  std::optional<std::filesystem::path> file_;
  bool picture_ = false;

  DocumentDetailHeader* header_ = nullptr;
  DocumentBanners* banners_ = nullptr;
  QSplitter* split_ = nullptr;
  QStackedWidget* preview_ = nullptr;
  QWidget* opening_ = nullptr;
  PDFKitView* pdfView_ = nullptr;
  ZoomableImage* image_ = nullptr;
  // The picture file that was read and held no picture: shown without a preview.
  QUrl unreadableUrl_;
  EmptyState* noPreview_ = nullptr;
  QString noPreviewText_;
  QPlainTextEdit* transcription_ = nullptr;
  QTabBar* tabs_ = nullptr;
  QStackedWidget* pane_ = nullptr;
  DocumentTextPane* textPane_ = nullptr;
  ExtractedDataView* extracted_ = nullptr;
  bool extractedStale_ = true;
  DocumentEditView* edit_ = nullptr;
};

}  // namespace orvane::app
