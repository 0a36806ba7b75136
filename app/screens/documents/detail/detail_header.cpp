/*
 * Shows one document's title, actions, facts, mail links, tags, summary and other versions as a
 * column of rows. A change of document, versions or mail data goes through rebuild(), which throws
 * away the body widget and makes the rows anew from doc_, versions_ and the model. A change in
 * processing takes the shorter path of refreshProcessing(), which touches a single button. State
 * that must outlast a rebuild therefore lives in members or is carried over by hand, as the
 * half-typed tag is. Clicks call the model or DocumentActions with the document's id.
 */
#include "screens/documents/detail/detail_header.h"

#include <optional>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QVBoxLayout>

#include "charts/flow_layout.h"
#include "kit/chip.h"
#include "kit/file_path.h"
#include "kit/format.h"
#include "kit/icons.h"
#include "kit/palette.h"
#include "kit/plural.h"
#include "kit/rounded_panel.h"
#include "kit/shown_text.h"
#include "kit/small_views.h"
#include "kit/std_text.h"
#include "kit/tool_tip.h"
#include "model/app_model.h"
#include "screens/documents/bulk_actions.h"
#include "screens/documents/chips.h"
#include "screens/documents/documents_list.h"
#include "shell/document_actions.h"

namespace orvane::app {

namespace {

// Counted in graphemes; a longer summary gets the More link.
constexpr int summaryLimit = 160;

// Counts characters as a reader sees them: an "e" followed by a combining accent is two code units
// in the string but counts as one. The finder starts at 0 and returns -1 past the end, which stops
// the loop.
int graphemes(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
}

// A real button dressed as a link, so it keeps a button's keyboard and accessibility behaviour.
// The font is scaled from the parent's, so the parent should have its font before this is called.
QPushButton* linkButton(const QString& text, QWidget* parent, double scale = 0.92) {
  auto* button = new QPushButton(DocumentActions::menuText(text), parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFont(scaledFont(parent->font(), scale));
  button->setStyleSheet(
      QStringLiteral("QPushButton { border: none; padding: 0; color: palette(link); text-align: left; }"));
  return button;
}

// The help text doubles as the accessible name, since the button shows only an icon. Callers that
// need a different name set it afterwards.
QToolButton* headerButton(const QString& symbol, const QString& help, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setIcon(Icons::symbol(symbol));
  button->setIconSize(QSize(18, 18));
  button->setToolTip(help);
  button->setAccessibleName(help);
  return button;
}

// Marks a document language other than English in the facts row.
QColor purple() {
  return Palettes::isDark() ? QColor(0xbf, 0x8a, 0xf0) : QColor(0x8e, 0x44, 0xc4);
}

}  // namespace

DocumentDetailHeader::DocumentDetailHeader(AppModel& model, const DocRow& doc, QWidget* parent)
    : QWidget(parent), model_(model), doc_(doc) {
  setObjectName("detailHeader");
  // rebuild() finds this layout through layout(), so it has to exist before the first call below.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 12, 12, 12);
  outer->setSpacing(0);
  // Processing changes only one button, while new mail data can add or remove whole rows and so
  // needs a full rebuild.
  connect(&model_, &AppModel::isProcessingChanged, this, &DocumentDetailHeader::refreshProcessing);
  connect(&model_, &AppModel::emailsChanged, this, &DocumentDetailHeader::rebuild);
  connect(&model_, &AppModel::attachmentOfChanged, this, &DocumentDetailHeader::rebuild);
  rebuild();
}

void DocumentDetailHeader::setDoc(const DocRow& doc) {
  // An equal document leaves the widgets alone, so a reload that brings nothing new costs no
  // rebuild.
  if (doc == doc_) return;
  doc_ = doc;
  rebuild();
}

void DocumentDetailHeader::setVersions(const QStringList& versions) {
  if (versions == versions_) return;
  versions_ = versions;
  rebuild();
}

// Splits at semicolons, trims spaces and tabs, drops empty parts and stops after four. "
// Cardiology ;; ENT" gives "Cardiology" and "ENT"; a missing value becomes an empty string and
// gives an empty list.
QStringList DocumentDetailHeader::specialties(const std::optional<QString>& specialty) {
  QStringList out;
  for (const QString& part : specialty.value_or(QString()).split(QLatin1Char(';'))) {
    QString trimmed = part;
    while (!trimmed.isEmpty() &&
           (trimmed.front() == QLatin1Char(' ') || trimmed.front() == QLatin1Char('\t')))
      trimmed.remove(0, 1);
    while (!trimmed.isEmpty() && (trimmed.back() == QLatin1Char(' ') || trimmed.back() == QLatin1Char('\t')))
      trimmed.chop(1);
    if (trimmed.isEmpty()) continue;
    out.append(trimmed);
    if (out.size() == 4) break;
  }
  return out;
}

void DocumentDetailHeader::rebuild() {
  // Built again as a whole: the header is small and changes only with its document. A tag being
  // typed is carried over, so a reload that arrives meanwhile does not take it away.
  struct Typing {
    QString text;
    int cursor = 0;
    bool focused = false;
  };
  std::optional<Typing> typing;
  if (body_) {
    if (auto* old = body_->findChild<TagEditor*>(); old && old->field()) {
      // Either text or focus is worth saving: an empty field that has the focus must get it back,
      // or the next keystrokes would go elsewhere.
      if (!old->field()->text().isEmpty() || old->field()->hasFocus())
        typing = Typing{old->field()->text(), old->field()->cursorPosition(), old->field()->hasFocus()};
    }
    // The old body is hidden at once so it takes no space beside the new one, but is deleted only
    // from the event loop. A button in it whose click led here is then not destroyed inside its
    // own handler.
    body_->hide();
    body_->deleteLater();
  }
  // Set before the row builders run, because they use body_ as the parent of what they create.
  body_ = new QWidget(this);
  rows_ = new QVBoxLayout(body_);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(6);
  rows_->addWidget(titleRow());
  rows_->addWidget(factsRow());
  if (QWidget* mail = mailRow()) rows_->addWidget(mail);
  // A list of one document, so the chips carry no counts.
  auto* tags = new TagEditor(model_, {doc_}, body_);
  rows_->addWidget(tags);
  if (typing && tags->field()) {
    // The text goes in first, as setText() moves the cursor to the end and would undo a position
    // set earlier.
    tags->field()->setText(typing->text);
    tags->field()->setCursorPosition(typing->cursor);
    if (typing->focused) tags->field()->setFocus(Qt::OtherFocusReason);
  }
  // Joining a list avoids a stray separator: with both values the line reads "provider ·
  // facility", with one just that value, and with neither the row is left out.
  QStringList where;
  if (doc_.provider) where.append(shownText(*doc_.provider));
  if (doc_.facility) where.append(shownText(*doc_.facility));
  const QString line = where.join(QStringLiteral(" · ")).trimmed();
  if (!line.isEmpty()) {
    auto* label = plainLabel(line, body_);
    label->setObjectName("providerLine");
    label->setFont(scaledFont(font(), 0.92));
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setToolTip(plainToolTip(line));
    rows_->addWidget(label);
  }
  if (doc_.summary) rows_->addWidget(summaryRow());
  if (!versions_.isEmpty()) rows_->addWidget(versionsRow());
  layout()->addWidget(body_);
  // titleRow() has just made a new process button without a tooltip or the right enabled state;
  // this supplies both.
  refreshProcessing();
}

QWidget* DocumentDetailHeader::titleRow() {
  auto* row = new QWidget(body_);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  auto* title = plainLabel(doc_.title, row);
  title->setObjectName("detailTitle");
  title->setFont(scaledFont(font(), 1.35, QFont::DemiBold));
  title->setWordWrap(true);
  title->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Caps the title at two lines: a line spacing of 20 gives 42. The tooltip holds the full title
  // for what is cut off.
  title->setMaximumHeight(2 * title->fontMetrics().lineSpacing() + 2);
  title->setToolTip(plainToolTip(doc_.title));
  layout->addWidget(title, 1, Qt::AlignTop);

  auto* look = headerButton(QStringLiteral("eye"), QStringLiteral("Quick Look (Space)"), row);
  look->setObjectName("quickLook");
  look->setAccessibleName(QStringLiteral("Quick Look"));
  connect(look, &QToolButton::clicked, this, [this] {
    // Looked up at the click rather than when the row is built. If there is no location, the model
    // is handed an empty optional.
    const auto location = model_.fileLocation(doc_);
    model_.setQuickLookURL(location ? std::optional<QString>(fromPath(*location)) : std::nullopt);
  });
  auto* open =
      headerButton(QStringLiteral("arrow.up.forward.app"), QStringLiteral("Open in default app"), row);
  open->setObjectName("openDefault");
  connect(open, &QToolButton::clicked, this, [this] { DocumentActions::openFile(model_, doc_, this); });
  auto* reveal = headerButton(QStringLiteral("folder"), QStringLiteral("Show in File Manager"), row);
  reveal->setObjectName("reveal");
  connect(reveal, &QToolButton::clicked, this, [this] { DocumentActions::reveal(model_, {doc_.id}); });
  for (QToolButton* button : {look, open, reveal}) layout->addWidget(button, 0, Qt::AlignTop);

  // The help text is left empty here because refreshProcessing() chooses the tooltip. Each rebuild
  // points process_ at the new button before the old one is deleted.
  process_ = headerButton(QStringLiteral("sparkles"), QString(), row);
  process_->setObjectName("processMenu");
  process_->setAccessibleName(QStringLiteral("Process with the language model"));
  process_->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(process_);
  // Each entry processes this one document and differs only in two flags: the plain run sets
  // neither, extraction alone sets reextract, and starting from scratch sets force.
  auto item = [this, menu](const char* name, const QString& text, bool force, bool reextract) {
    QAction* action = menu->addAction(text);
    action->setObjectName(name);
    connect(action, &QAction::triggered, this,
            [this, force, reextract] { model_.process({doc_.id}, force, reextract); });
  };
  item("processPlain", QStringLiteral("Process (OCR + translate + extract)"), false, false);
  item("processExtraction", QStringLiteral("Re-run extraction only"), false, true);
  item("processScratch", QStringLiteral("Redo everything from scratch"), true, false);
  process_->setMenu(menu);
  layout->addWidget(process_, 0, Qt::AlignTop);

  auto* manage = new QToolButton(row);
  manage->setObjectName("manageMenu");
  manage->setAutoRaise(true);
  manage->setText(QStringLiteral("Manage"));
  manage->setIcon(Icons::symbol(QStringLiteral("ellipsis.circle")));
  manage->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  manage->setToolTip(QStringLiteral("Rename, tag, merge, ignore or trash"));
  manage->setPopupMode(QToolButton::InstantPopup);
  auto* actions = new QMenu(manage);
  // Filled each time it opens, so the entries match the document's state at that moment. Without
  // the clear() they would pile up with every opening.
  connect(actions, &QMenu::aboutToShow, this, [this, actions] {
    actions->clear();
    DocumentActions::fill(*actions, model_, {doc_.id});
  });
  manage->setMenu(actions);
  layout->addWidget(manage, 0, Qt::AlignTop);
  return row;
}

void DocumentDetailHeader::refreshProcessing() {
  // The model's signal is connected in the constructor before the first rebuild, so the button may
  // not exist yet.
  if (!process_) return;
  const bool locked = doc_.status == QLatin1String("locked");
  // The locked status only picks the tooltip; whether the button can be used is decided by
  // isProcessable() and the model being idle.
  process_->setEnabled(!model_.isProcessing() && DocumentActions::isProcessable(doc_));
  process_->setToolTip(locked ? QStringLiteral("Enter the PDF's password first")
                              : QStringLiteral("Process with the LLM"));
}

QWidget* DocumentDetailHeader::factsRow() {
  auto* row = new QWidget(body_);
  row->setObjectName("factsRow");
  auto* flow = new FlowLayout(row, 6, 5);
  flow->setContentsMargins(0, 0, 0, 0);
  // chips_ records the texts in the order shown and must start empty, or a rebuild would append to
  // the previous list.
  chips_.clear();
  const QColor secondary = palette().color(QPalette::PlaceholderText);
  auto chip = [&](const QString& text, const QColor& colour) {
    auto* label = new ChipLabel(row);
    label->setChip(text, colour);
    flow->addWidget(label);
    chips_.append(text);
  };
  // The date chip is made even without a date, from an empty string; type, specialties and
  // language appear only when present.
  chip(Fmt::date(doc_.docDate.value_or(QString())), palette().color(QPalette::Highlight));
  if (doc_.documentType) chip(DocumentsList::typeLabel(*doc_.documentType), secondary);
  for (const QString& specialty : specialties(doc_.specialty)) chip(shownText(specialty), secondary);
  if (doc_.language)
    chip(Fmt::language(*doc_.language), *doc_.language == QLatin1String("en") ? secondary : purple());
  // Built apart from the helper because its look comes from the status through setStatus() rather
  // than from a colour chosen here.
  auto* status = new ChipLabel(row);
  status->setObjectName("statusChip");
  status->setStatus(doc_.status);
  flow->addWidget(status);
  chips_.append(doc_.status);
  return row;
}

// Three outcomes: a box with the envelope if the document is itself an e-mail, a single line
// pointing to the parent if it is an attachment of a known e-mail, and nullptr otherwise. Being an
// e-mail is tested first, so an e-mail attached to another one gets its own box.
QWidget* DocumentDetailHeader::mailRow() {
  const auto& emails = model_.emails();
  auto own = emails.find(doc_.id);
  std::optional<QString> parentID;
  if (own == emails.end()) {
    const auto parent = model_.attachmentOf().constFind(doc_.id);
    // Knowing the parent's id is not enough: its envelope must be there too, as the at() below
    // would throw without it.
    if (parent == model_.attachmentOf().constEnd() || emails.find(*parent) == emails.end()) return nullptr;
    parentID = *parent;
  }
  auto* box = new RoundedPanel(
      [](const QPalette& palette) { return Palettes::tint(palette.color(QPalette::PlaceholderText), 0.08); },
      8, body_);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(3);
  auto icon = [box](const QString& symbol) {
    auto* label = new QLabel(box);
    Icons::show(
        label, symbol, [](const QPalette& palette) { return palette.color(QPalette::Text); }, QSize(14, 14));
    return label;
  };
  if (parentID) {
    box->setObjectName("attachmentLine");
    const MailImport::Envelope& envelope = emails.at(*parentID);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(icon(QStringLiteral("paperclip")));
    auto* text =
        plainLabel(QStringLiteral("Attachment of the e-mail “") + shownText(fromStd(envelope.subject)) +
                       QStringLiteral("” from ") + shownText(fromStd(envelope.sender())),
                   box);
    text->setWordWrap(true);
    text->setFont(scaledFont(font(), 0.92));
    row->addWidget(text, 1);
    row->addSpacing(4);
    auto* open = new QPushButton(QStringLiteral("Open E-mail"), box);
    open->setObjectName("openEmail");
    // The id is copied into the handler, since parentID ends with this function.
    connect(open, &QPushButton::clicked, this, [this, id = *parentID] { model_.open(id); });
    row->addWidget(open);
    column->addLayout(row);
    return box;
  }
  box->setObjectName("emailBox");
  const MailImport::Envelope& envelope = own->second;
  auto* subjectRow = new QHBoxLayout;
  subjectRow->setSpacing(6);
  subjectRow->addWidget(icon(QStringLiteral("envelope")));
  auto* subject = plainLabel(QStringLiteral("E-mail · ") + shownText(fromStd(envelope.subject)), box);
  subject->setObjectName("emailSubject");
  subject->setWordWrap(true);
  subject->setFont(scaledFont(font(), 0.92, QFont::Medium));
  subjectRow->addWidget(subject, 1);
  column->addLayout(subjectRow);
  // Returns the label so that a caller can adjust it, as the sender line does to make its text
  // selectable.
  auto caption = [&](const QString& text, const char* name) {
    auto* label = plainLabel(text, box);
    label->setObjectName(name);
    label->setFont(scaledFont(font(), 0.85));
    label->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(label);
    return label;
  };
  caption(QStringLiteral("From ") + shownText(fromStd(envelope.from)), "emailFrom")
      ->setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (!envelope.to.empty()) caption(QStringLiteral("To ") + shownText(fromStd(envelope.to)), "emailTo");
  caption(shownText(fromStd(envelope.date)), "emailDate");
  auto* links = new QWidget(box);
  auto* flow = new FlowLayout(links, 6, 4);
  flow->setContentsMargins(0, 0, 0, 0);
  QStringList attachments;
  // The map leads from attachment to e-mail, so finding the attachments of this e-mail means
  // walking all of it and comparing values.
  for (auto it = model_.attachmentOf().constBegin(); it != model_.attachmentOf().constEnd(); ++it) {
    if (it.value() == doc_.id) attachments.append(it.key());
  }
  // Sorted by id, so the links keep their order from one rebuild to the next.
  attachments.sort();
  for (const QString& id : attachments) {
    const auto row = model_.document(id);
    // If the model has no row for the id, the link gets a general label and still opens by id.
    auto* button = linkButton(row ? shownText(row->filename) : QStringLiteral("attachment"), links, 0.85);
    button->setObjectName("attachmentLink");
    button->setIcon(Icons::symbol(QStringLiteral("paperclip")));
    button->setToolTip(QStringLiteral("Open this attachment"));
    connect(button, &QPushButton::clicked, this, [this, id] { model_.open(id); });
    flow->addWidget(button);
  }
  const QString thread = QString::fromStdString(envelope.thread());
  // An unknown thread yields 0. The link needs at least two messages, as a lone e-mail has no
  // conversation to show.
  const int messages = model_.threadSizes().value(thread);
  if (messages > 1) {
    auto* button = linkButton(QStringLiteral("Show the conversation (") +
                                  Fmt::counted(messages, QStringLiteral("message")) + QStringLiteral(")"),
                              links, 0.85);
    button->setObjectName("showConversation");
    button->setIcon(Icons::symbol(QStringLiteral("bubble.left.and.bubble.right")));
    connect(button, &QPushButton::clicked, this, [this, thread] {
      model_.setDocumentThread(thread);
      model_.setDocumentScope(QStringLiteral("all"));
    });
    flow->addWidget(button);
  }
  // With neither attachments nor a conversation the links row is left out, so it adds no empty gap
  // to the box.
  if (flow->count() > 0) column->addWidget(links);
  return box;
}

QWidget* DocumentDetailHeader::summaryRow() {
  auto* row = new QWidget(body_);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* summary = plainLabel(*doc_.summary, row);
  summary->setObjectName("summary");
  summary->setWordWrap(true);
  summary->setFont(scaledFont(font(), 0.92));
  summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // For a line spacing of 17 this is 35, the height of the collapsed summary.
  const int twoLines = 2 * summary->fontMetrics().lineSpacing() + 1;
  // The flag is a member, so a summary the user has opened stays open when the header is rebuilt.
  if (!summaryExpanded_) summary->setMaximumHeight(twoLines);
  layout->addWidget(summary, 1, Qt::AlignBottom);
  // The length of the text decides, not its laid-out height: 160 graphemes get no link, 161 do.
  if (graphemes(*doc_.summary) > summaryLimit) {
    auto* more = linkButton(summaryExpanded_ ? QStringLiteral("Less") : QStringLiteral("More"), row);
    more->setObjectName("summaryMore");
    more->setAccessibleName(summaryExpanded_ ? QStringLiteral("Show less of the summary")
                                             : QStringLiteral("Show the whole summary"));
    // Switches in place without a rebuild. The captured label and button share a row, so they live
    // as long as the button that fires this.
    connect(more, &QPushButton::clicked, this, [this, summary, more, twoLines] {
      summaryExpanded_ = !summaryExpanded_;
      summary->setMaximumHeight(summaryExpanded_ ? QWIDGETSIZE_MAX : twoLines);
      more->setText(summaryExpanded_ ? QStringLiteral("Less") : QStringLiteral("More"));
      more->setAccessibleName(summaryExpanded_ ? QStringLiteral("Show less of the summary")
                                               : QStringLiteral("Show the whole summary"));
    });
    layout->addWidget(more, 0, Qt::AlignBottom);
  }
  return row;
}

QWidget* DocumentDetailHeader::versionsRow() {
  auto* row = new QWidget(body_);
  row->setObjectName("versionsRow");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* label = plainLabel(QStringLiteral("Other versions:"), row);
  label->setFont(scaledFont(font(), 0.92));
  label->setForegroundRole(QPalette::PlaceholderText);
  layout->addWidget(label);
  for (const QString& id : versions_) {
    const auto version = model_.document(id);
    // A version the model has no row for is shown by its id, so the link is still there to open
    // it.
    auto* button = linkButton(version ? shownText(version->filename) : id, row);
    button->setObjectName("versionLink");
    connect(button, &QPushButton::clicked, this, [this, id] { model_.open(id); });
    layout->addWidget(button);
  }
  layout->addStretch(1);
  return row;
}

}  // namespace orvane::app
