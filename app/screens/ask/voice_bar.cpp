/*
 * Draws the strip for a voice conversation and passes its buttons on to the model. The bar keeps
 * no voice state of its own: talking, muting and ending go to Conversations or AppModel, and their
 * signals lead back into refresh, which sets the labels, buttons and icons from what the model
 * then says. Level changes take the shorter path through refreshLevels, which feeds the two meters
 * and repaints the microphone halo. Since refresh ends in refreshLevels, one call at the end of
 * the constructor brings the whole bar up to date.
 */
#include "screens/ask/voice_bar.h"

#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "kit/chart_palette.h"
#include "kit/icons.h"
#include "kit/live_palette.h"
#include "kit/palette.h"
#include "kit/spinner.h"
#include "model/app_model.h"
#include "screens/ask/message_text.h"

namespace orvane::app {

namespace {

// Shared by the size hint, the track and the fill, so that a full level ends exactly where the
// track does.
constexpr int kMeterWidth = 90;

// The microphone symbol over a halo that grows with the input level.
class Indicator : public QWidget {
 public:
  Indicator(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) { setFixedSize(34, 34); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The level is held to 0…1, so the scale runs from 1 to 1.8 and a louder input cannot push the
    // halo past the widget.
    const double scale = 1 + 0.8 * std::clamp<double>(model_.conversations().inLevel(), 0, 1);
    // Dividing by 26 * 1.8 fits the largest halo into the 34-pixel square: level 0 gives a radius
    // of about 9.4, level 0.5 about 13.2 and level 1 exactly 17, half the side.
    const double radius = 13 * scale * 34 / (26 * 1.8);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(Palettes::red(), 0.25));
    painter.drawEllipse(QPointF(17, 17), radius, radius);
    const bool muted = model_.conversations().muted();
    const QIcon icon = Icons::symbol(muted ? QStringLiteral("mic.slash.fill") : QStringLiteral("mic.fill"),
                                     muted ? secondaryColor(palette()) : Palettes::red());
    icon.paint(&painter, QRect(9, 9, 16, 16));
  }

 private:
  AppModel& model_;
};

}  // namespace

// The description starts at 0 percent here because level_ starts at 0 and setLevel returns early
// for an equal value, so a first setLevel(0) would never write it.
LevelMeter::LevelMeter(const QString& label, QColor colour, QWidget* parent)
    : QWidget(parent), label_(label), colour_(colour) {
  setAccessibleName(label + QStringLiteral(" level"));
  setAccessibleDescription(QStringLiteral("0 percent"));
}

// Stores the raw level, even one outside 0…1; fillWidth limits it for drawing. An unchanged level
// costs no repaint and no accessibility update.
void LevelMeter::setLevel(float level) {
  if (level == level_) return;
  level_ = level;
  // The percentage is cut, not rounded, so 0.999 reads as 99. It is not limited to 100 either: a
  // level of 1.5 reads as 150 percent while the bar is simply full. A NaN or infinite level counts
  // as 0, since converting it to an integer would be undefined.
  const double percent = std::isfinite(level) ? std::trunc(level * 100.0) : 0.0;
  setAccessibleDescription(QStringLiteral("%1 percent").arg(static_cast<qint64>(percent)));
  update();
}

// Level 0.5 fills 45 of the 90 pixels. Level 0.01 rounds to 1 and is raised to 3, so a silent
// meter still shows a small stub. An infinite level is treated as 0, not as full.
int LevelMeter::fillWidth() const {
  const double level = std::isfinite(level_) ? std::clamp<double>(level_, 0, 1) : 0;
  return std::max(3, static_cast<int>(std::lround(kMeterWidth * level)));
}

// Measures the label in the widget's full font although paintEvent draws it at 0.85 of that size.
// The 4 is the gap between label and track and has to match the one in paintEvent.
QSize LevelMeter::sizeHint() const {
  return {fontMetrics().horizontalAdvance(label_) + 4 + kMeterWidth, fontMetrics().height()};
}

void LevelMeter::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QFont small = font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  painter.setFont(small);
  painter.setPen(secondaryColor(palette()));
  const int labelWidth = QFontMetrics(small).horizontalAdvance(label_);
  painter.drawText(QRect(0, 0, labelWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
  // The track starts after the label as measured in the small font, and its 5-pixel height is
  // centred: a height of 16 puts its top at 5.5.
  const QRectF track(labelWidth + 4, (height() - 5) / 2.0, kMeterWidth, 5);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withOpacity(colour_, 0.18));
  painter.drawRoundedRect(track, 2.5, 2.5);
  painter.setBrush(colour_);
  painter.drawRoundedRect(QRectF(track.left(), track.top(), fillWidth(), 5), 2.5, 2.5);
}

VoiceBar::VoiceBar(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("voiceBar"));
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(16, 10, 16, 10);
  auto* column = new QVBoxLayout;
  column->setSpacing(6);
  outer->addStretch(1);
  outer->addLayout(column, 100);
  outer->addStretch(1);

  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  indicator_ = new Indicator(model, this);
  row->addWidget(indicator_);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  state_ = new QLabel(this);
  state_->setObjectName(QStringLiteral("voiceState"));
  state_->setTextFormat(Qt::PlainText);
  QFont medium = state_->font();
  medium.setWeight(QFont::Medium);
  state_->setFont(medium);
  texts->addWidget(state_);
  auto* meters = new QHBoxLayout;
  meters->setSpacing(8);
  you_ = new LevelMeter(QStringLiteral("You"), Palettes::red(), this);
  you_->setObjectName(QStringLiteral("youMeter"));
  assistant_ = new LevelMeter(QStringLiteral("Assistant"), accentColor(palette()), this);
  assistant_->setObjectName(QStringLiteral("assistantMeter"));
  meters->addWidget(you_);
  meters->addWidget(assistant_);
  meters->addStretch(1);
  texts->addLayout(meters);
  row->addLayout(texts, 1);
  spinner_ = new Spinner(14, this);
  row->addWidget(spinner_);

  talk_ = new QPushButton(this);
  talk_->setObjectName(QStringLiteral("talkButton"));
  talk_->setToolTip(QStringLiteral("Hold while you speak, release to send (or press to toggle)"));
  // Pressing starts talking at once; releasing sends. A short click does both, which sends the
  // (short) turn: the button never stays latched.
  connect(talk_, &QPushButton::pressed, this, [this] { model_.conversations().setTalking(true); });
  connect(talk_, &QPushButton::released, this, [this] { model_.conversations().setTalking(false); });
  row->addWidget(talk_);

  mute_ = new QToolButton(this);
  mute_->setObjectName(QStringLiteral("muteButton"));
  mute_->setCheckable(true);
  mute_->setText(QStringLiteral("Mute"));
  mute_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  mute_->setToolTip(QStringLiteral("Mute the microphone"));
  // toggled also fires when the state is set from code, which is why refresh blocks the button's
  // signals while it copies the model's state.
  connect(mute_, &QToolButton::toggled, this, [this](bool on) { model_.conversations().setMuted(on); });
  row->addWidget(mute_);

  end_ = new QPushButton(Icons::symbol(QStringLiteral("phone.down.fill"), Palettes::red()),
                         QStringLiteral("End"), this);
  end_->setObjectName(QStringLiteral("endVoiceButton"));
  end_->setToolTip(QStringLiteral("End the voice conversation (Esc)"));
  connect(end_, &QPushButton::clicked, this, [this] { model_.stopVoice(); });
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // Esc ends the conversation only while the keyboard focus is in the bar or one of its children;
  // elsewhere in the window the key keeps its own meaning.
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, this, [this] { model_.stopVoice(); });
  row->addWidget(end_);
  column->addLayout(row);

  note_ = new QLabel(this);
  note_->setObjectName(QStringLiteral("privacyNote"));
  note_->setTextFormat(Qt::PlainText);
  note_->setWordWrap(true);
  note_->setForegroundRole(QPalette::PlaceholderText);
  column->addWidget(note_);

  // The first three signals can change texts, visibility or icons and need the full refresh. A
  // level change touches none of these, so it goes to refreshLevels alone.
  connect(&model_, &AppModel::voiceStateChanged, this, &VoiceBar::refresh);
  connect(&model_, &AppModel::settingsChanged, this, &VoiceBar::refresh);
  connect(&model_.conversations(), &Conversations::voiceChanged, this, &VoiceBar::refresh);
  connect(&model_.conversations(), &Conversations::levelsChanged, this, &VoiceBar::refreshLevels);
  refresh();
}

QString VoiceBar::label() const {
  return MessageText::voiceLabel(model_.voiceState(), model_.settings().pushToTalk,
                                 model_.conversations().muted());
}

// Reads everything from the model anew, so it can run after any signal, in any order and more than
// once.
void VoiceBar::refresh() {
  const auto& chats = model_.conversations();
  state_->setText(label());
  setAccessibleName(QStringLiteral("Voice conversation: ") + label());
  spinner_->setVisible(model_.voiceState() == AppModel::VoiceState::connecting);
  talk_->setVisible(model_.settings().pushToTalk);
  const bool talking = chats.talking();
  talk_->setText(talking ? QStringLiteral("Release to send") : QStringLiteral("Hold to talk"));
  talk_->setAccessibleName(talking ? QStringLiteral("Stop talking and send")
                                   : QStringLiteral("Start talking"));
  // The colour is given as a function of the palette rather than as a fixed colour. It captures
  // the talking state by value, so the role has to be set again on each refresh for the button to
  // turn red or back.
  LivePalette::setRole(talk_, QPalette::Button, [talking](const QPalette& palette) {
    return talking ? Palettes::red() : accentColor(palette);
  });
  LivePalette::setRole(talk_, QPalette::ButtonText, [](const QPalette&) { return QColor(Qt::white); });
  {
    // Without the blocker, setChecked would emit toggled and send the state just read from the
    // model back to it through setMuted.
    const QSignalBlocker block(mute_);
    mute_->setChecked(chats.muted());
  }
  mute_->setIcon(Icons::symbol(chats.muted() ? QStringLiteral("mic.slash") : QStringLiteral("mic")));
  // Put together on each refresh because it names the model from the settings, which can change
  // while the bar exists.
  note_->setText(
      QStringLiteral("While this bar is visible, microphone audio is streamed to OpenAI (") +
      QString::fromStdString(model_.settings().realtimeModel) +
      QStringLiteral(") using your API key. Audio is never saved; only the transcript stays in this "
                     "conversation."));
  // Also needed when no level has changed: the indicator picks its muted or open microphone symbol
  // while painting, and the update in refreshLevels is what makes it paint again.
  refreshLevels();
}

// The meters skip equal levels themselves, whereas the indicator is repainted on each call.
void VoiceBar::refreshLevels() {
  you_->setLevel(model_.conversations().inLevel());
  assistant_->setLevel(model_.conversations().outLevel());
  indicator_->update();
}

void VoiceBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), withOpacity(Palettes::red(), 0.07));
}

}  // namespace orvane::app
