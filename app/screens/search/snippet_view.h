#pragma once

// A search snippet drawn with text-layout formats: hits in bold on a translucent yellow, the rest
// plain, at most three lines. The text never passes through rich text, so nothing in a document
// can act as markup.

#include <QWidget>

namespace orvane::app {

class SnippetView : public QWidget {
  Q_OBJECT

 public:
  explicit SnippetView(const QString& snippet, QWidget* parent = nullptr);
  // The snippet without its markers, as shown.
  QString plainText() const { return plain_; }
  // The hit stretches of plainText(), as (start, length).
  const QList<QPair<int, int>>& hits() const { return hits_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  static constexpr int maxLines = 3;
  QString plain_;
  QList<QPair<int, int>> hits_;
};

}  // namespace orvane::app
