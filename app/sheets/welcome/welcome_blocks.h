#pragma once

// The small views the welcome pages are built from: the step header with its counter, a line of
// the feature list, a selectable card, a row presenting one kind of source, the application's
// mark and the step dots. They show what they are given and keep no state of their own.

#include <QAbstractButton>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QWidget>

#include "kit/rounded_panel.h"

namespace orvane::app::Welcome {

// Text styles of the pages, as factors of the window font.
enum class TextStyle { body, callout, headline, title3, title2, title };
QFont styleFont(const QWidget* widget, TextStyle style);
QFont sizedFont(const QWidget* widget, double pixels, bool bold);
// A wrapping plain-text label.
QLabel* text(const QString& text, QWidget* parent, TextStyle style = TextStyle::body, bool secondary = false);
// A symbol before a wrapping label, in one colour (an invalid colour: the secondary text colour).
QWidget* symbolLine(const QString& symbol, const QString& text, const QColor& colour, QWidget* parent,
                    TextStyle style = TextStyle::callout);
QLabel* symbolLabel(const QString& symbol, const QColor& colour, int pixels, QWidget* parent);

class StepTitle : public QWidget {
  Q_OBJECT

 public:
  StepTitle(int number, int total, const QString& title, const QString& text, QWidget* parent);
  void setTotal(int total);
  QString counter() const;

 private:
  int number_;
  QLabel* counter_;
};

class Feature : public QWidget {
  Q_OBJECT

 public:
  Feature(const QString& icon, const QString& title, const QString& text, QWidget* parent);
};

// A card that is pressed anywhere inside its rounded rectangle.
class ChoiceCard : public QAbstractButton {
  Q_OBJECT

 public:
  ChoiceCard(const QString& icon, const QString& title, const QString& text, QWidget* parent);
  void setSelected(bool selected);
  bool selected() const { return selected_; }
  void setText(const QString& text);
  QString detail() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 private:
  QLabel* mark_;
  QLabel* text_;
  bool selected_ = false;
};

class SourceRow : public RoundedPanel {
  Q_OBJECT

 public:
  // `accessory` (may be null) is shown at the trailing edge, at least 12 apart from the texts.
  SourceRow(const QString& icon, const QString& title, const QString& text, QWidget* accessory,
            QWidget* parent);
  void setText(const QString& text);
  QString detail() const { return text_->text(); }

 private:
  QLabel* text_;
};

// The application's icon; without one set on the application, the mark drawn in the accent colour.
class AppMark : public QWidget {
  Q_OBJECT

 public:
  explicit AppMark(QWidget* parent);
  static QPixmap picture(int size, qreal ratio, const QColor& accent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// One capsule per step, the current one wide and in the accent colour.
class StepDots : public QWidget {
  Q_OBJECT

 public:
  explicit StepDots(QWidget* parent);
  void setSteps(int count, int current);
  int count() const { return count_; }
  int current() const { return current_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  QSize sizeHint() const override;

 private:
  int count_ = 0;
  int current_ = 0;
};

}  // namespace orvane::app::Welcome
