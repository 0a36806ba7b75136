#pragma once

// The strip shown while a voice conversation starts or runs: what the conversation is doing, the
// levels of the microphone and of the assistant's voice, mute, push-to-talk when it is on, the
// end button (Esc), and the note that microphone audio goes to OpenAI and is never saved.

#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace orvane::app {

class AppModel;
class Spinner;

// A labelled bar for one level, 0…1 (more draws as full).
class LevelMeter : public QWidget {
  Q_OBJECT

 public:
  LevelMeter(const QString& label, QColor colour, QWidget* parent = nullptr);
  void setLevel(float level);
  float level() const { return level_; }
  // The filled width for the current level, at least 3 points.
  int fillWidth() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  QColor colour_;
  float level_ = 0;
};

class VoiceBar : public QWidget {
  Q_OBJECT

 public:
  explicit VoiceBar(AppModel& model, QWidget* parent = nullptr);
  QString label() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  void refreshLevels();

  AppModel& model_;
  QWidget* indicator_;
  QLabel* state_;
  LevelMeter* you_;
  LevelMeter* assistant_;
  Spinner* spinner_;
  QPushButton* talk_;
  QToolButton* mute_;
  QPushButton* end_;
  QLabel* note_;
};

}  // namespace orvane::app
