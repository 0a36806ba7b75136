#pragma once

// Plain text in at most a given number of lines: it wraps at word boundaries (anywhere inside a
// word too long for a line) and the last line ends in "…" when the text does not fit. Its height
// follows its width, so rows built from it can be measured at the width they are shown with.

#include <QString>
#include <QStringList>
#include <QWidget>

class QFont;

namespace orvane::app {

class ElidedLabel : public QWidget {
  Q_OBJECT

 public:
  explicit ElidedLabel(const QString& text = {}, int maxLines = 1, QWidget* parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString& text);
  int maxLines() const { return maxLines_; }
  void setMaxLines(int lines);
  // The lines as drawn at the current width.
  QStringList shownLines() const;
  // The lines of `text` in `font` at `width`: at most `maxLines`, the last elided when cut.
  static QStringList linesAt(const QString& text, const QFont& font, int width, int maxLines);
  // `text` on one line in `font` at `width`; when it does not fit, the part before `end` (which
  // `text` ends with) is cut rather than `end` itself, as long as `end` fits on its own.
  static QString lineKeepingEnd(const QString& text, const QString& end, const QFont& font, int width);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QString text_;
  int maxLines_;
  // The line count last measured, and at which inner width (-1: none).
  mutable int measuredWidth_ = -1;
  mutable int measuredLines_ = 1;
};

}  // namespace orvane::app
