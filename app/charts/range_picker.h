#pragma once
// The control that picks the period of a screen's charts: seven preset segments and a calendar
// button that opens an editor of the custom period shared by the whole application.
#include <QDate>
#include <QWidget>

#include "charts/time_range.h"

class QAbstractButton;
class QButtonGroup;
class QDateEdit;
class QFrame;
class QLabel;
class QPushButton;
class QToolButton;

namespace orvane::app {

class RangePicker : public QWidget {
  Q_OBJECT
 public:
  explicit RangePicker(QWidget* parent = nullptr, CustomPeriod* period = nullptr);
  ~RangePicker() override;

  // The host's stored raw value of its period.
  QString raw() const { return raw_; }
  void setRaw(const QString& raw);

  QAbstractButton* segment(const QString& raw) const;
  QToolButton* calendarButton() const { return calendar_; }
  // The custom-period editor, while it is open.
  QFrame* editor() const { return editor_; }
  bool editing() const;

 signals:
  void rawChanged(const QString& raw);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void choose(const QString& raw);
  void refresh();
  void openEditor();
  void buildEditor();
  void updateWarning();
  void show(bool accept);

  CustomPeriod* period_;
  QString raw_;
  QButtonGroup* segments_;
  QToolButton* calendar_;
  QFrame* editor_ = nullptr;
  QDateEdit* from_ = nullptr;
  QDateEdit* to_ = nullptr;
  QLabel* warning_ = nullptr;
  QPushButton* showAll_ = nullptr;
};

}  // namespace orvane::app
