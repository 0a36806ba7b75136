#pragma once

// One imaging study: its title and facts, its linked reports, a card per way of looking at it,
// and below them one viewer at a time. A mode asked for through the model is applied once and
// cleared.

#include <vector>

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include "core/store/imaging_study.h"
#include "model/imaging_study_view.h"

class QLabel;
class QVBoxLayout;

namespace orvane::app {

class AppModel;
class FlowLayout;

// A selectable card of the detail's header.
class ModeCardButton : public QAbstractButton {
  Q_OBJECT

 public:
  ModeCardButton(const Imaging::ModeCard& card, QWidget* parent = nullptr);
  const Imaging::ModeCard& card() const { return card_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Imaging::ModeCard card_;
};

class StudyDetail : public QWidget {
  Q_OBJECT

 public:
  StudyDetail(AppModel& model, const ImagingStudy& study, QWidget* parent = nullptr);

  QString studyID() const { return QString::fromStdString(study_.id); }
  // A newer record of the same study: the cards are made again, the mode stays.
  void setStudy(const ImagingStudy& study);
  QString mode() const { return mode_; }
  void setMode(const QString& mode);
  const std::vector<Imaging::ModeCard>& cards() const { return cards_; }
  // The viewer on show (null for none).
  QWidget* content() const { return content_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void buildHeader();
  void refreshHeader();
  void applyRequest(bool initial);
  void showContent();
  QWidget* makeContent();

  AppModel& model_;
  ImagingStudy study_;
  std::vector<Imaging::ModeCard> cards_;
  QString mode_;
  bool shown_ = false;
  QLabel* title_ = nullptr;
  QWidget* facts_ = nullptr;
  QWidget* reports_ = nullptr;
  QWidget* cardBox_ = nullptr;
  FlowLayout* cardLayout_ = nullptr;
  QVBoxLayout* body_ = nullptr;
  QPointer<QWidget> content_;
};

}  // namespace orvane::app
