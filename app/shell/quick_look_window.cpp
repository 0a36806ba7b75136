/*
 * Shows a preview of one file in a non-modal window that follows the model's quickLookURL. The
 * presenter answers a change of that location by making the window, pointing it at another file or
 * rejecting it. The window asks the model to load the file, then turns a stack of pages to the
 * kind of content that comes back. The path held by the window ties these steps together: content
 * that lands for another path is dropped. Closing runs the other way, from the dialog's finished
 * signal back to the model.
 */
#include "shell/quick_look_window.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPdfDocument>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "kit/empty_state.h"
#include "kit/file_path.h"
#include "kit/pdf_view.h"
#include "kit/spinner.h"
#include "kit/tool_tip.h"
#include "kit/zoomable_page_image.h"
#include "model/app_model.h"
#include "model/quick_look.h"
#include "shell/file_actions.h"
#include "shell/window_size.h"

namespace orvane::app {

QuickLookWindow::QuickLookWindow(AppModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("quickLookWindow");
  setWindowTitle(QStringLiteral("Quick Look"));
  // A panel beside the main window, never modal over it.
  setWindowModality(Qt::NonModal);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  buildTitleBar();
  buildPages();
  // Space toggles the preview as it opened it; Escape closes it as any panel.
  for (const QKeySequence& key : {QKeySequence(Qt::Key_Space), QKeySequence(Qt::Key_Escape)}) {
    // Both keys end in reject, so finished is emitted and the presenter clears the model's
    // location as it does for the title bar's close button.
    auto* shortcut = new QShortcut(key, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &QDialog::reject);
  }
  // The parent's screen is asked first, since the preview opens beside it. With no screen known,
  // 1440 by 900 stands in so that the fit still has a size to work with.
  const QScreen* shown = parent ? parent->screen() : screen();
  const QSize available = shown ? shown->availableGeometry().size() : QSize(1440, 900);
  const WindowSize::Fit fitted = WindowSize::fit(QSize(820, 940), QSize(360, 320), available, QSize(16, 48));
  setMinimumSize(fitted.minimum);
  resize(fitted.size);
}

void QuickLookWindow::buildTitleBar() {
  auto* bar = new QWidget(this);
  bar->setObjectName("quickLookBar");
  bar->setAutoFillBackground(true);
  bar->setBackgroundRole(QPalette::Window);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(12, 6, 8, 6);
  name_ = new QLabel(bar);
  name_->setObjectName("quickLookName");
  // A file name is shown as written: one that holds markup must not be rendered as rich text.
  name_->setTextFormat(Qt::PlainText);
  name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  name_->setMinimumWidth(0);
  // Ignored lets the bar shrink the label below its text, so a long file name cannot force the
  // window wider.
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  QFont bold = name_->font();
  bold.setWeight(QFont::DemiBold);
  name_->setFont(bold);
  row->addWidget(name_, 1);
  auto* open = new QPushButton(QStringLiteral("Open in Default App"), bar);
  open->setObjectName("quickLookOpen");
  // Push buttons in a dialog are auto-default, and Return would otherwise open the file in another
  // app.
  open->setAutoDefault(false);
  // A button keeps Space for itself: the window's Space must close the preview.
  open->setFocusPolicy(Qt::NoFocus);
  connect(open, &QPushButton::clicked, this, [this] {
    if (path_.isEmpty()) return;
    if (auto refusal = FileActions::open(toPath(path_), this)) model_.setAlertMessage(refusal);
  });
  row->addWidget(open);
  open_ = open;
  layout()->addWidget(bar);
}

// The busy page is added first and is therefore the current one until a file is applied. There is
// no page for pictures here, because apply makes a new one for each picture it shows.
void QuickLookWindow::buildPages() {
  pages_ = new QStackedWidget(this);
  pages_->setObjectName("quickLookPages");

  opening_ = busyPage(QStringLiteral("Opening…"), pages_);
  pages_->addWidget(opening_);

  pdfView_ = new PDFKitView(pages_);
  pdfView_->setObjectName("quickLookPdf");
  pages_->addWidget(pdfView_);

  text_ = new QPlainTextEdit(pages_);
  text_->setObjectName("quickLookText");
  text_->setReadOnly(true);
  text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  text_->setFrameShape(QFrame::NoFrame);
  text_->document()->setDocumentMargin(16);
  pages_->addWidget(text_);

  message_ = new EmptyState(QStringLiteral("exclamationmark.triangle"), QString(), QString(), pages_);
  message_->setObjectName("quickLookMessage");
  pages_->addWidget(message_);
  layout()->addWidget(pages_);
}

// path_ changes before the load starts, because the callback compares against it. If a is asked
// for and then b, the result for a finds b in path_ and is dropped, whichever lands first.
void QuickLookWindow::showFile(const QString& path) {
  if (path == path_) return;
  path_ = path;
  const QString name = shownFileName(toPath(path));
  setWindowTitle(name + QStringLiteral(" — Quick Look"));
  name_->setText(name);
  name_->setToolTip(plainToolTip(shownPath(path)));
  pages_->setCurrentWidget(opening_);
  model_.loadQuickLook(path, this, [this, path](QuickLookContent content) {
    if (content.path != path_ || path != path_) return;
    apply(std::move(content));
  });
}

// Turns to the page for the new content first and releases what the previous file left afterwards,
// so the page on show is not the one being taken away.
void QuickLookWindow::apply(QuickLookContent content) {
  open_->setEnabled(!content.missing);
  switch (content.kind) {
    case QuickLookContent::Kind::pdf:
      pdf_ = std::move(content.pdf);
      pdfView_->setDocument(pdf_.get());
      pdfView_->setPage(1);
      pages_->setCurrentWidget(pdfView_);
      break;
    case QuickLookContent::Kind::image:
      // Deleting the old picture also takes it out of the stack, and the QPointer turns null by
      // itself.
      delete image_;
      image_ = new ZoomableImage(fileUrl(toPath(content.path)), pages_);
      image_->setObjectName("quickLookImage");
      // A header that reads over pixels that do not (a picture cut short): no empty canvas.
      connect(
          image_, &ZoomableImage::unreadable, this,
          [this, path = content.path] {
            // The call is queued, so another file may have been asked for before it runs.
            if (path != path_) return;
            QuickLookContent none;
            none.path = path;
            apply(QuickLook::noPicture(std::move(none), toPath(path)));
          },
          Qt::QueuedConnection);  // the message takes the picture away: not inside its own signal
      pages_->addWidget(image_);
      pages_->setCurrentWidget(image_);
      break;
    case QuickLookContent::Kind::text:
      if (content.truncated) content.text += QStringLiteral("\n\n… (the rest is not shown here)");
      text_->setPlainText(content.text);
      pages_->setCurrentWidget(text_);
      break;
    case QuickLookContent::Kind::message:
      message_->setTitle(content.heading);
      message_->setDescription(content.message);
      pages_->setCurrentWidget(message_);
      break;
  }
  // The document a previous file left behind goes once another kind is shown.
  if (content.kind != QuickLookContent::Kind::pdf && pdf_) {
    // The view was given a plain pointer, so it lets go before the shared document is released.
    pdfView_->setDocument(nullptr);
    pdf_.reset();
  }
  if (content.kind != QuickLookContent::Kind::image && image_) {
    delete image_;
  }
}

QString QuickLookWindow::shownCase() const {
  QWidget* shown = pages_->currentWidget();
  if (shown == opening_) return QStringLiteral("opening");
  if (shown == pdfView_) return QStringLiteral("pdf");
  // image_ is null while no picture exists, so a null page must not be taken for it.
  if (shown && shown == image_) return QStringLiteral("image");
  if (shown == text_) return QStringLiteral("text");
  return QStringLiteral("message");
}

// The first refresh picks up a location that was set before the presenter existed.
QuickLookPresenter::QuickLookPresenter(AppModel& model, QWidget* window)
    : QObject(window), model_(model), parentWindow_(window) {
  connect(&model_, &AppModel::quickLookURLChanged, this, &QuickLookPresenter::refresh);
  refresh();
}

void QuickLookPresenter::refresh() {
  const auto& location = model_.quickLookURL();
  if (!location) {
    if (shown_) {
      // shown_ is emptied before reject, so the finished handler sees a window that is no longer
      // current and leaves the model alone.
      QPointer<QuickLookWindow> window = shown_;
      shown_ = nullptr;
      window->reject();
    }
    return;
  }
  if (!shown_) {
    auto* window = new QuickLookWindow(model_, parentWindow_);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Closed by its own keys, its title bar or a request to close every sheet: the model lets go
    // of the location, unless the window had already been replaced.
    connect(window, &QDialog::finished, this, [this, window] {
      if (shown_ == window) {
        // Cleared before the model is told, so the refresh that follows finds no window left to
        // close.
        shown_ = nullptr;
        model_.setQuickLookURL(std::nullopt);
      }
    });
    shown_ = window;
  }
  // A location that is a file URL rather than a path is taken as its path.
  const QUrl url(*location);
  // A plain path such as /a/b.pdf has no file scheme and passes through unchanged.
  shown_->showFile(url.isLocalFile() ? fromPath(urlPath(url)) : *location);
  shown_->show();
  shown_->raise();
  shown_->activateWindow();
}

}  // namespace orvane::app
