#include "kit/local_web_view.h"

#include <filesystem>
#include <system_error>

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/store/library_paths.h"
#include "kit/empty_state.h"

namespace orvane::app {

namespace {

// The file a URL names, with "." and ".." parts folded; empty for anything but a local file.
QString cleanFile(const QUrl& url) {
  if (!url.isValid() || !url.isLocalFile()) return {};
  return QDir::cleanPath(url.toLocalFile());
}

}  // namespace

WebView::WebView(QWidget* parent)
    : QWidget(parent),
      opener_([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      state_(new EmptyState(QStringLiteral("globe"), tr("Web Page"), QString(), this)),
      openButton_(new QPushButton(tr("Open in Browser"), this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->addStretch(1);
  layout->addWidget(state_);
  layout->addSpacing(6);
  layout->addWidget(openButton_, 0, Qt::AlignHCenter);
  layout->addStretch(1);
  state_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  openButton_->setObjectName(QStringLiteral("openInBrowser"));
  openButton_->setMinimumSize(150, 30);
  openButton_->setDefault(true);
  connect(openButton_, &QPushButton::clicked, this, [this] { open(); });
  refresh();
}

void WebView::setRecordsFolder(const QString& folder) {
  if (folder == recordsFolder_) return;
  recordsFolder_ = folder;
  refresh();
}

void WebView::setFileUrl(const QUrl& fileUrl) {
  // The same file spelled another way is the same page.
  if (!fileUrl_.isEmpty() && cleanFile(fileUrl) == cleanFile(fileUrl_) && !cleanFile(fileUrl).isEmpty())
    return;
  fileUrl_ = fileUrl;
  refresh();
}

std::optional<QString> WebView::checkedPage(const QString& recordsFolder, const QUrl& fileUrl) {
  namespace fs = std::filesystem;
  const QString file = cleanFile(fileUrl);
  if (recordsFolder.isEmpty() || file.isEmpty()) return std::nullopt;
  const QFileInfo info(file);
  if (!info.isFile()) return std::nullopt;
  std::error_code ec;
  // Both sides with every link resolved, then the library's own rule for paths inside its folder
  // (no "..", not in the application's folder, still inside once links are followed).
  const fs::path root = fs::canonical(fs::path(recordsFolder.toStdString()), ec);
  if (ec) return std::nullopt;
  const fs::path resolved = fs::canonical(fs::path(file.toStdString()), ec);
  if (ec) return std::nullopt;
  const fs::path relative = resolved.lexically_relative(root);
  if (relative.empty()) return std::nullopt;
  const auto inside = LibraryPaths(root).checkedAbsolute(relative.generic_string());
  if (!inside) return std::nullopt;
  return QString::fromStdString(resolved.string());
}

bool WebView::open() {
  const auto page = checkedPage(recordsFolder_, fileUrl_);
  refresh();
  if (!page || !opener_) return false;
  const QUrl url = QUrl::fromLocalFile(*page);
  if (!opener_(url)) {
    state_->setDescription(tr("No web browser could open the page."));
    return false;
  }
  emit opened(url);
  return true;
}

void WebView::refresh() {
  const QString file = cleanFile(fileUrl_);
  if (file.isEmpty()) {
    state_->setTitle(tr("No Web Page"));
    state_->setDescription(QString());
    openButton_->setVisible(false);
    return;
  }
  state_->setTitle(QFileInfo(file).fileName());
  if (checkedPage(recordsFolder_, fileUrl_)) {
    state_->setDescription(tr("This page from the imaging disc opens in your web browser."));
    openButton_->setVisible(true);
  } else {
    state_->setDescription(tr("This page is not opened: it could not be found inside the records folder."));
    openButton_->setVisible(false);
  }
}

}  // namespace orvane::app
