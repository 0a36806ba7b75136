/*
 * Builds the sheet that explains how to grant folder access and the banner that reports on it.
 * Both hold a reference to the model, which has to outlive them, and leave the work behind their
 * buttons to it. The sheet is laid out once in its constructor. The banner refills itself from the
 * model's notice on each change signal, and its painting asks the model for that notice again, so
 * text, buttons and colours come from one source.
 */
#include "shell/disk_access_views.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "kit/icons.h"
#include "kit/live_palette.h"
#include "kit/palette.h"
#include "model/app_model.h"

namespace orvane::app {

namespace {

// Plain text is the default so that characters such as "<" in a text show as they stand; a caller
// has to ask for markup.
QLabel* wrapped(const QString& text, QWidget* parent, Qt::TextFormat format = Qt::PlainText) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(format);
  label->setWordWrap(true);
  return label;
}

}  // namespace

FullDiskAccessSheet::FullDiskAccessSheet(AppModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("fullDiskAccessSheet");
  setWindowTitle(QStringLiteral("Folder Access"));
  // The wrapped labels need a settled width to break their lines in; the height then follows from
  // the texts.
  setFixedWidth(600);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(22, 22, 22, 22);
  layout->setSpacing(14);

  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  auto* icon = new QLabel(this);
  // Drawn at the screen's pixel ratio, so the icon stays sharp when scaled: at a ratio of 2, the
  // 26 by 26 icon has 52 by 52 real pixels.
  icon->setPixmap(Icons::symbol(QStringLiteral("lock.shield"), palette().color(QPalette::Highlight))
                      .pixmap(QSize(26, 26), devicePixelRatioF()));
  auto* title = new QLabel(QStringLiteral("Give Orvane Folder Access"), this);
  QFont titleFont = title->font();
  // Scaled from the label's own font, so the title keeps its proportion to the user's font size:
  // 10 points become 14.
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  titleRow->addWidget(icon);
  titleRow->addWidget(title, 1);
  layout->addLayout(titleRow);

  layout->addWidget(wrapped(
      QStringLiteral(
          "Orvane can read your records folder, but some actions on files that came from other apps — "
          "like importing mail from ~/Library/Mail — need folders your account cannot read right now. "
          "Your user needs read permission on those folders, which takes two steps:"),
      this));

  auto* steps = new QFrame(this);
  steps->setObjectName("fullDiskAccessSteps");
  // A plain child widget leaves its background to its parent; this makes the frame fill itself
  // with its Window colour, which is set next.
  steps->setAutoFillBackground(true);
  // The colour is handed over as a function of the palette instead of a finished value, so it can
  // be worked out again for another palette.
  LivePalette::setRole(steps, QPalette::Window, [](const QPalette& palette) {
    return Palettes::tint(palette.color(QPalette::WindowText), 0.06);
  });
  auto* stepsLayout = new QVBoxLayout(steps);
  stepsLayout->setContentsMargins(10, 10, 10, 10);
  stepsLayout->setSpacing(6);
  // Our own fixed texts: the bold marks are the only markup.
  for (const char* step : {"1. Click <b>Open the Folder</b> below.",
                           "2. In the file manager, open the folder's <b>Properties</b> and give your user "
                           "<b>read access</b> (or run <b>chmod u+rx</b> on it). Orvane notices the change "
                           "by itself."}) {
    stepsLayout->addWidget(wrapped(QString::fromUtf8(step), steps, Qt::RichText));
  }
  layout->addWidget(steps);

  auto* caption =
      wrapped(QStringLiteral("Without it, the app still works; when the desktop refuses a Trash move, "
                             "Orvane moves the file into its own Trash folder instead."),
              this);
  QFont captionFont = caption->font();
  captionFont.setPointSizeF(captionFont.pointSizeF() * 0.88);
  caption->setFont(captionFont);
  caption->setForegroundRole(QPalette::PlaceholderText);
  layout->addWidget(caption);

  auto* buttons = new QHBoxLayout;
  auto* never = new QPushButton(QStringLiteral("Don't Ask Again"), this);
  auto* reveal = new QPushButton(QStringLiteral("Show App in File Manager"), this);
  auto* notNow = new QPushButton(QStringLiteral("Not Now"), this);
  auto* open = new QPushButton(QStringLiteral("Open the Folder"), this);
  never->setObjectName("dontAskAgain");
  open->setObjectName("openSettings");
  open->setDefault(true);
  buttons->addWidget(never);
  buttons->addStretch(1);
  buttons->addWidget(reveal);
  buttons->addWidget(notNow);
  buttons->addWidget(open);
  layout->addLayout(buttons);

  // No button here accepts the dialog, so its result does not tell the choices apart; a choice
  // that matters goes to the model, as this one does before the sheet closes.
  connect(never, &QPushButton::clicked, this, [this] {
    model_.neverPromptForDiskAccess();
    reject();
  });
  // The sheet stays open here, so its steps can still be read beside the file manager.
  connect(reveal, &QPushButton::clicked, this, [this] { model_.revealApplication(); });
  connect(notNow, &QPushButton::clicked, this, &QDialog::reject);
  // The sheet is hidden before the model acts, so it does not stand over what opens. Rejecting
  // does not destroy the dialog on the spot, so the model can still be reached afterwards.
  connect(open, &QPushButton::clicked, this, [this] {
    reject();
    model_.openFullDiskAccessSettings();
  });
}

DiskAccessBanner::DiskAccessBanner(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      icon_(new QLabel(this)),
      text_(new QLabel(this)),
      buttons_(new QHBoxLayout) {
  setObjectName("diskAccessBanner");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 7, 14, 8);
  row->setSpacing(10);
  text_->setTextFormat(Qt::RichText);
  text_->setWordWrap(true);
  row->addWidget(icon_);
  row->addWidget(text_, 1);
  row->addSpacing(8);
  // The button row was made without a parent; adding it here gives it to the outer layout, which
  // owns it from then on.
  row->addLayout(buttons_);
  buttons_->setSpacing(8);
  connect(&model_, &AppModel::diskAccessNoticeChanged, this, &DiskAccessBanner::refresh);
  // The signal reports only later changes, so the first state is fetched by hand, once the layouts
  // it fills are in place.
  refresh();
}

void DiskAccessBanner::refresh() {
  // Taking an item out hands it to the caller, and a layout item does not own its widget, so both
  // are deleted. Without this, each refresh would add its buttons after the old ones.
  while (QLayoutItem* item = buttons_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const auto notice = model_.diskAccessNotice();
  // Without a notice the banner hides and returns early; the old icon and text stay set but unseen
  // until the next notice replaces them.
  setVisible(notice.has_value());
  if (!notice) return;
  auto addButton = [this](const QString& text, const char* name, auto action) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(QString::fromLatin1(name));
    connect(button, &QPushButton::clicked, this, action);
    buttons_->addWidget(button);
    return button;
  };
  QString symbol;
  // Each case sets the symbol and the text together. The granted case adds no button of its own,
  // leaving only Dismiss.
  switch (*notice) {
    case AppModel::DiskAccessNotice::waiting:
      symbol = QStringLiteral("lock.shield");
      text_->setText(QStringLiteral(
          "Give your user read access to the protected folders; Orvane notices it by itself."));
      addButton(QStringLiteral("Open the Folder"), "bannerOpenSettings",
                [this] { model_.openFullDiskAccessSettings(); });
      break;
    case AppModel::DiskAccessNotice::restartNeeded:
      symbol = QStringLiteral("checkmark.shield");
      // Only a new process sees the access (a new group membership, say).
      text_->setText(QStringLiteral("Folder access granted — restart Orvane to finish."));
      addButton(QStringLiteral("Restart Now"), "bannerRestart", [this] {
        model_.restartApp();
      })->setDefault(true);
      break;
    case AppModel::DiskAccessNotice::granted:
      symbol = QStringLiteral("checkmark.shield.fill");
      text_->setText(QStringLiteral("Folder access is on."));
      break;
  }
  // Added after the switch, so it comes last for every notice. It hides nothing itself: the banner
  // goes when the model's notice does and the signal leads back here.
  auto* dismiss = new QToolButton(this);
  dismiss->setObjectName("bannerDismiss");
  dismiss->setAutoRaise(true);
  dismiss->setIcon(Icons::symbol(QStringLiteral("xmark")));
  dismiss->setToolTip(QStringLiteral("Dismiss"));
  // The button shows only an icon, so screen readers need this name.
  dismiss->setAccessibleName(QStringLiteral("Dismiss"));
  connect(dismiss, &QToolButton::clicked, this, [this] { model_.dismissDiskAccessNotice(); });
  buttons_->addWidget(dismiss);
  Icons::show(
      icon_, symbol, [this](const QPalette&) { return tint(); }, QSize(18, 18));
  // The background is painted by hand in the notice's colour, and a new notice need not change the
  // banner's size, so the repaint is asked for explicitly.
  update();
}

// Orange only while waiting. An empty notice compares unequal to any value, so it gives green,
// like the other two.
QColor DiskAccessBanner::tint() const {
  return model_.diskAccessNotice() == AppModel::DiskAccessNotice::waiting ? Palettes::orange()
                                                                          : Palettes::green();
}

// The layers go from back to front: window colour, tint, then the bottom line, which the fills
// would otherwise cover. With a height of 40 the line is pixel row 39.
void DiskAccessBanner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor tint = this->tint();
  painter.fillRect(rect(), palette().color(QPalette::Window));
  painter.fillRect(rect(), Palettes::tint(tint, 0.14));
  painter.fillRect(QRect(0, height() - 1, width(), 1), palette().color(QPalette::Mid));
}

}  // namespace orvane::app
