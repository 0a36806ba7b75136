/*
 * Builds the banners for one document row and turns their buttons into calls on the model.
 * rebuild() makes a body widget with up to two banners, the one about another person's record
 * above the one for the status, and setDoc() runs it again when a field the banners depend on has
 * changed. The pointers to the password field, Unlock and Retry lead into the current body and are
 * null when it has no such control, so the methods that use them test them first. The buttons
 * change no banner themselves: a new state arrives through setDoc().
 */
#include "screens/documents/detail/status_banner.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/imports/table_import.h"
#include "kit/icons.h"
#include "kit/palette.h"
#include "kit/tool_tip.h"
#include "model/app_model.h"
#include "screens/documents/chips.h"
#include "shell/document_actions.h"

namespace orvane::app {

namespace {

// The banners' shared frame: an orange tint in a rounded rectangle.
class StatusFrame : public QWidget {
 public:
  // The object name is a default; the functions that make the banners replace it with one for
  // their kind.
  explicit StatusFrame(QWidget* parent) : QWidget(parent) {
    setObjectName("banner");
    setFont(scaledFont(font(), 0.92));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palettes::tint(Palettes::orange(), 0.12));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
  }
};

QLabel* warningSymbol(const QString& symbol, QWidget* parent) {
  auto* icon = new QLabel(parent);
  Icons::show(
      icon, symbol, [](const QPalette&) { return Palettes::orange(); }, QSize(16, 16));
  icon->setFixedSize(18, 18);
  return icon;
}

QLabel* textLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName("bannerText");
  // Titles, file names and failure details end up in these labels, so characters that look like
  // markup must appear as they are.
  label->setTextFormat(Qt::PlainText);
  return label;
}

QPushButton* button(const QString& text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  return b;
}

// The locked banner: one row when it fits, else the label above the controls.
class LockedRow : public QWidget {
 public:
  // Starts stacked, in step with wide_ being false; arrange() later moves nothing but the label.
  LockedRow(QWidget* label, QWidget* controls, QWidget* parent)
      : QWidget(parent), label_(label), controls_(controls) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(8);
    layout_->addWidget(label_);
    layout_->addWidget(controls_);
  }
  bool isWide() const { return wide_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    arrange();
  }
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    // Qt has applied fonts and style by the time a widget is shown, so the size hints may differ
    // from those at the last resize.
    arrange();
  }

 private:
  void arrange() {
    // The cast relies on the controls having a QHBoxLayout, which lockedBanner() gives them before
    // it makes this widget.
    auto* row = static_cast<QHBoxLayout*>(controls_->layout());
    // 180 and 110 are the maximum and minimum widths lockedBanner() sets on the password field;
    // change them together.
    const int needed =
        label_->sizeHint().width() + row->spacing() + controls_->minimumSizeHint().width() + 180 - 110;
    const bool wide = width() >= needed;
    // Most resizes don't cross the limit, and the label is left where it is for them.
    if (wide == wide_) return;
    wide_ = wide;
    if (wide) {
      // The label leaves one layout before it enters the other. insertWidget() also makes it a
      // child of the widget that owns the receiving layout.
      layout_->removeWidget(label_);
      row->insertWidget(0, label_);
    } else {
      row->removeWidget(label_);
      layout_->insertWidget(0, label_);
    }
    // This class is local to the source file, so the property lets code outside it read the
    // arrangement.
    setProperty("wide", wide);
  }

  QWidget* label_;
  QWidget* controls_;
  QVBoxLayout* layout_;
  bool wide_ = false;
};

}  // namespace

DocumentBanners::DocumentBanners(AppModel& model, const DocRow& doc, QWidget* parent)
    : QWidget(parent), model_(model), doc_(doc) {
  setObjectName("banners");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 0, 12, 8);
  outer->setSpacing(0);
  // A change in processing affects only whether Retry can be pressed, so the banners are not
  // rebuilt for it.
  connect(&model_, &AppModel::isProcessingChanged, this, &DocumentBanners::refreshEnabled);
  connect(&model_, &AppModel::passwordFocusDocChanged, this, &DocumentBanners::takeRequestedFocus);
  // Comes last because it adds the body to the layout made above.
  rebuild();
}

// A request for a document whose field does not exist yet stays in the model, and rebuild() calls
// this again once it has made one.
void DocumentBanners::takeRequestedFocus() {
  if (!password_ || model_.passwordFocusDoc() != doc_.id) return;
  password_->setFocus(Qt::OtherFocusReason);
  // Clearing the request keeps a later rebuild from taking the focus again. Should this signal
  // another change, the id no longer matches and the nested call returns at once.
  model_.setPasswordFocusDoc(std::nullopt);
}

void DocumentBanners::setDoc(const DocRow& doc) {
  // These are the fields that the banners' texts, buttons and presence are derived from. A banner
  // that comes to depend on another field needs it added here, or it will go stale.
  const bool same = doc.id == doc_.id && doc.status == doc_.status && doc.statusDetail == doc_.statusDetail &&
                    doc.aboutOther == doc_.aboutOther && doc.duplicateOf == doc_.duplicateOf &&
                    doc.filename == doc_.filename;
  // Stored even when nothing is rebuilt, since the button handlers read doc_ at the moment of the
  // click.
  doc_ = doc;
  if (!same) rebuild();
}

void DocumentBanners::rebuild() {
  // The typed password survives a rebuild of the same document's banners.
  const QString typed = password_ ? password_->text() : QString();
  // The rebuild may have been set off by a click on a button in this very body. Deleting it at
  // once would destroy the button while its signal is still being delivered, so it is hidden now
  // and deleted from the event loop.
  if (body_) {
    body_->hide();
    body_->deleteLater();
  }
  // Cleared before the new banners are made, because each status sets only the controls it has. A
  // pointer left over would lead into the old body.
  body_ = nullptr;
  password_ = nullptr;
  unlockButton_ = nullptr;
  retry_ = nullptr;
  // Has to exist before the banner functions run, as they make their frames its children.
  body_ = new QWidget(this);
  // An ignored document shows just its ignored banner, even when it is about someone else.
  QWidget* about = doc_.aboutOther && doc_.status != QLatin1String("ignored") ? aboutOtherBanner() : nullptr;
  QWidget* status = statusBanner();
  setVisible(about || status);
  if (!about && !status) {
    // Nothing has been put into this body or connected to it, so it can be deleted directly.
    delete body_;
    body_ = nullptr;
    return;
  }
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  for (QWidget* banner : {about, status}) {
    if (banner) column->addWidget(banner);
  }
  layout()->addWidget(body_);
  if (password_) password_->setText(typed);
  // Setting an empty text on an empty field signals no change, so this call is what disables
  // Unlock in a new field. It also brings a new Retry in line with the processing state.
  refreshEnabled();
  takeRequestedFocus();
}

// Reads aboutOther without testing it; rebuild() calls this only when it is set.
QWidget* DocumentBanners::aboutOtherBanner() {
  auto* frame = new StatusFrame(body_);
  frame->setObjectName("aboutOtherBanner");
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(12, 8, 12, 8);
  row->addWidget(warningSymbol(QStringLiteral("person.2"), frame), 0, Qt::AlignTop);
  auto* text =
      textLabel(QStringLiteral("This looks like someone else's record. ") + *doc_.aboutOther +
                    QStringLiteral(" Its results, diagnoses and dates are left out of your data; the page "
                                   "text below is only what the document says."),
                frame);
  text->setWordWrap(true);
  row->addWidget(text, 1);
  row->addSpacing(8);
  auto* mine = button(QStringLiteral("It Is Mine"), "itIsMine", frame);
  mine->setToolTip(
      QStringLiteral("Adds the tag “mine”: the document's data is then included like any other"));
  connect(mine, &QPushButton::clicked, this, [this] {
    model_.editDocuments(AppModel::DocumentEdit::addTags, {doc_.id}, {QStringLiteral("mine")});
  });
  auto* ignore = button(QStringLiteral("Ignore"), "ignoreOther", frame);
  ignore->setToolTip(QStringLiteral("Keeps the file but hides it from lists, search and Ask"));
  connect(ignore, &QPushButton::clicked, this,
          [this] { model_.editDocuments(AppModel::DocumentEdit::ignore, {doc_.id}); });
  row->addWidget(mine, 0, Qt::AlignTop);
  row->addWidget(ignore, 0, Qt::AlignTop);
  return frame;
}

// Works in two passes over the status: the first picks symbol and text and returns null for a
// status without a banner, the second adds the buttons. A new status needs a branch in both, since
// the last branch of the second pass takes what is left, now just "failed", and gives it Retry.
QWidget* DocumentBanners::statusBanner() {
  const QString& status = doc_.status;
  if (status == QLatin1String("locked")) return lockedBanner();
  QString symbol;
  QString text;
  if (status == QLatin1String("ignored")) {
    symbol = QStringLiteral("eye.slash");
    text = QStringLiteral("Ignored — kept in the folder, left out of labs, timeline, search and Ask.");
  } else if (status == QLatin1String("duplicate")) {
    symbol = QStringLiteral("square.on.square");
    QString main;
    // Names the main version by its title, or by its id when the model has no row for it.
    if (const auto row = model_.document(doc_.duplicateOf)) {
      main = row->title;
    } else if (doc_.duplicateOf) {
      main = *doc_.duplicateOf;
    }
    text = QStringLiteral("Another version of “") + main + QStringLiteral("”.");
  } else if (status == QLatin1String("unsupported")) {
    symbol = QStringLiteral("questionmark.folder");
    // suffix() gives what follows the last dot, so "log.tar.gz" is shown as ".gz".
    text = QStringLiteral("This file type (.") + QFileInfo(doc_.filename).suffix() +
           QStringLiteral(") can't be read yet.");
  } else if (status == QLatin1String("failed")) {
    symbol = QStringLiteral("exclamationmark.triangle");
    text = doc_.statusDetail ? *doc_.statusDetail : QStringLiteral("Processing failed.");
  } else {
    return nullptr;
  }
  auto* frame = new StatusFrame(body_);
  frame->setObjectName(status + QStringLiteral("Banner"));
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(12, 8, 12, 8);
  row->addWidget(warningSymbol(symbol, frame));
  auto* label = textLabel(text, frame);
  if (status == QLatin1String("failed")) {
    label->setWordWrap(true);
    // Room for two lines: with a line spacing of 17 the limit is 2 * 17 + 2 = 36 pixels. A longer
    // reason is cut off there and can be read in full in the tooltip.
    label->setMaximumHeight(2 * label->fontMetrics().lineSpacing() + 2);
    label->setToolTip(plainToolTip(text));
  }
  row->addWidget(label, 1);
  row->addSpacing(8);
  if (status == QLatin1String("ignored")) {
    auto* stop = button(QStringLiteral("Stop Ignoring"), "stopIgnoring", frame);
    connect(stop, &QPushButton::clicked, this,
            [this] { model_.editDocuments(AppModel::DocumentEdit::stopIgnoring, {doc_.id}); });
    row->addWidget(stop);
  } else if (status == QLatin1String("duplicate")) {
    if (doc_.duplicateOf) {
      auto* open = button(QStringLiteral("Open Main Version"), "openMainVersion", frame);
      // The id is copied into the handler, so the click opens the version this banner names,
      // whatever doc_ holds by then.
      connect(open, &QPushButton::clicked, this, [this, id = *doc_.duplicateOf] { model_.open(id); });
      row->addWidget(open);
    }
    auto* unmerge = button(QStringLiteral("Not a Duplicate"), "notDuplicate", frame);
    connect(unmerge, &QPushButton::clicked, this,
            [this] { model_.editDocuments(AppModel::DocumentEdit::unmerge, {doc_.id}); });
    row->addWidget(unmerge);
  } else if (status == QLatin1String("unsupported")) {
    // Import is offered only for file names the table import accepts; Open and Ignore are there
    // for each unsupported file.
    if (TableImport::canInspect(doc_.filename.toStdString())) {
      auto* import = button(QStringLiteral("Import…"), "importTable", frame);
      import->setToolTip(QStringLiteral(
          "Read this spreadsheet as a log of measurements (date + blood pressure, weight, glucose…)"));
      connect(import, &QPushButton::clicked, this, [this] { model_.setTableImportDoc(doc_); });
      row->addWidget(import);
    }
    auto* open = button(QStringLiteral("Open"), "openFile", frame);
    connect(open, &QPushButton::clicked, this, [this] {
      if (model_.library()) DocumentActions::openFile(model_, doc_, this);
    });
    row->addWidget(open);
    auto* ignore = button(QStringLiteral("Ignore"), "ignore", frame);
    connect(ignore, &QPushButton::clicked, this,
            [this] { model_.editDocuments(AppModel::DocumentEdit::ignore, {doc_.id}); });
    row->addWidget(ignore);
  } else {
    // Kept in a member so that refreshEnabled() can disable it while the model is processing.
    retry_ = button(QStringLiteral("Retry"), "retry", frame);
    connect(retry_, &QPushButton::clicked, this, [this] { model_.process({doc_.id}); });
    row->addWidget(retry_);
  }
  return frame;
}

// Sets password_ and unlockButton_ for the other methods. Return in the field and the Unlock
// button both lead to unlock().
QWidget* DocumentBanners::lockedBanner() {
  auto* frame = new StatusFrame(body_);
  frame->setObjectName(QStringLiteral("lockedBanner"));
  auto* outer = new QVBoxLayout(frame);
  outer->setContentsMargins(12, 8, 12, 8);
  auto* label = new QWidget(frame);
  auto* labelRow = new QHBoxLayout(label);
  labelRow->setContentsMargins(0, 0, 0, 0);
  labelRow->addWidget(warningSymbol(QStringLiteral("lock"), label));
  labelRow->addWidget(textLabel(QStringLiteral("Password-protected PDF."), label));
  // The label keeps the width of its hint, so spare width in a shared row goes to the controls.
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  auto* controls = new QWidget(frame);
  auto* row = new QHBoxLayout(controls);
  row->setContentsMargins(0, 0, 0, 0);
  password_ = new QLineEdit(controls);
  password_->setObjectName("password");
  password_->setEchoMode(QLineEdit::Password);
  password_->setPlaceholderText(QStringLiteral("Password"));
  password_->setMinimumWidth(110);
  password_->setMaximumWidth(180);
  password_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  connect(password_, &QLineEdit::returnPressed, this, &DocumentBanners::unlock);
  connect(password_, &QLineEdit::textChanged, this, &DocumentBanners::refreshEnabled);
  row->addWidget(password_);
  unlockButton_ = button(QStringLiteral("Unlock"), "unlock", controls);
  connect(unlockButton_, &QPushButton::clicked, this, &DocumentBanners::unlock);
  row->addWidget(unlockButton_);
  row->addStretch(1);
  row->addSpacing(8);
  auto* ignore = button(QStringLiteral("Ignore"), "ignore", controls);
  connect(ignore, &QPushButton::clicked, this,
          [this] { model_.editDocuments(AppModel::DocumentEdit::ignore, {doc_.id}); });
  row->addWidget(ignore);
  auto* trash = button(QStringLiteral("Move to Trash…"), "trash", controls);
  connect(trash, &QPushButton::clicked, this, [this] {
    // Nothing is moved here: the targets are set first, so that they are in place when the
    // confirmation is shown.
    model_.setTrashTargets({doc_.id});
    model_.setShowTrashConfirm(true);
  });
  row->addWidget(trash);
  auto* arrangement = new LockedRow(label, controls, frame);
  arrangement->setObjectName("lockedRow");
  outer->addWidget(arrangement);
  return frame;
}

void DocumentBanners::unlock() {
  if (!password_) return;
  // The password stays in the field until the document really opened, so a typo can be mended.
  QPointer<DocumentBanners> self(this);
  // The answer may come after this widget is gone, in which case the QPointer is null. The banners
  // may also have been rebuilt meanwhile, so password_ is tested again before it is cleared.
  model_.unlock(doc_.id, password_->text(), [self](bool opened) {
    if (!self || !opened) return;
    if (self->password_) self->password_->clear();
    emit self->unlocked();
  });
}

// Called after each rebuild, on each change of the password text and when processing starts or
// stops; a control the current banners lack is passed over.
void DocumentBanners::refreshEnabled() {
  if (unlockButton_ && password_) unlockButton_->setEnabled(!password_->text().isEmpty());
  if (retry_) retry_->setEnabled(!model_.isProcessing());
}

}  // namespace orvane::app
