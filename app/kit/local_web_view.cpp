#include "kit/local_web_view.h"

#include <QDesktopServices>
#include <QPushButton>
#include <QVBoxLayout>

#include "kit/empty_state.h"

namespace orvane::app {

WebView::WebView(QWidget* parent)
    : QWidget(parent),
      opener_([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      state_(new EmptyState(QStringLiteral("globe"), QString(), QString(), this)),
      openButton_(new QPushButton(tr("Open in Browser"), this)) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(state_);
  layout->addWidget(openButton_, 0, Qt::AlignHCenter);
}

void WebView::setRecordsFolder(const QString& folder) {
  recordsFolder_ = folder;
}

void WebView::setFileUrl(const QUrl& fileUrl) {
  fileUrl_ = fileUrl;
}

std::optional<QString> WebView::checkedPage(const QString&, const QUrl&) {
  return std::nullopt;
}

bool WebView::open() {
  return false;
}

void WebView::refresh() {}

}  // namespace orvane::app
