/*
 * Shows the row of controls that fits the selected screen and turns their use into model changes.
 * refresh() picks the page and its size from the selection, and loads the stored period into the
 * picker on the chart screens. refreshAsk() runs separately, on changes of the conversations, the
 * history choice and the settings, and works whether or not its page is on view. The controls are
 * set from the model's state, so a click changes that state and the signals bring the result back.
 */
#include "shell/screen_toolbar.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QToolButton>

#include "charts/range_picker.h"
#include "kit/icons.h"
#include "model/app_model.h"

namespace orvane::app {

namespace {

// One row of items, centred vertically, 8 apart.
QWidget* itemRow(std::initializer_list<QWidget*> items, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  // Adding an item to the layout makes the row its parent. refresh() depends on this when it uses
  // an item's parentWidget() as the page to show.
  for (QWidget* item : items) layout->addWidget(item, 0, Qt::AlignVCenter);
  return row;
}

// A toolbar item in the toolbar's own style: the symbol, with the label as its name.
QToolButton* toolButton(const QString& name, const QString& label, const QString& symbol, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setText(label);
  button->setAccessibleName(label);
  button->setIcon(Icons::symbol(symbol));
  button->setIconSize(QSize(18, 18));
  button->setAutoRaise(true);
  return button;
}

}  // namespace

ScreenToolbar::ScreenToolbar(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), history_(AskHistoryChoice::of(model)) {
  setObjectName(QStringLiteral("screenToolbar"));
  // The toolbar would share its spare room with the items; they take only what they need.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  pages_ = new QStackedWidget(this);
  layout->addWidget(pages_);

  // The other screens keep the toolbar's place with an empty item, hidden from assistive tools.
  empty_ = new QWidget(pages_);
  empty_->setObjectName(QStringLiteral("toolbarPlaceholder"));
  empty_->setFixedSize(1, 1);
  empty_->setAccessibleName(QString());
  pages_->addWidget(empty_);

  visitSummary_ = new QToolButton(this);
  visitSummary_->setObjectName(QStringLiteral("visitSummaryButton"));
  visitSummary_->setText(QStringLiteral("Visit Summary"));
  visitSummary_->setIcon(Icons::symbol(QStringLiteral("doc.richtext")));
  visitSummary_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  visitSummary_->setToolTip(
      QStringLiteral("One-page summary to print or save as PDF for a doctor's visit (Ctrl+Shift+D)"));
  connect(visitSummary_, &QToolButton::clicked, this, [this] { model_.setShowVisitSummary(true); });
  pages_->addWidget(itemRow({visitSummary_}, pages_));

  askItems_ = buildAskItems();
  pages_->addWidget(askItems_);

  range_ = new RangePicker(this);
  range_->setObjectName(QStringLiteral("toolbarRangePicker"));
  connect(range_, &RangePicker::rawChanged, this, [this](const QString& raw) {
    // Labs and activity share this one picker, so the key is looked up at each change from the
    // screen it now serves. With neither on view rangeScreen_ is empty and nothing is written.
    if (rangeScreen_) model_.setRange(AppModel::rangeSetting(*rangeScreen_)->key, raw);
  });
  pages_->addWidget(itemRow({range_}, pages_));

  connect(&model_, &AppModel::selectionChanged, this, &ScreenToolbar::refresh);
  connect(&model_, &AppModel::rangeChanged, this, [this](const QString& key) {
    // A change to the other chart screen's period leaves the picker alone; that period is read
    // when its screen is selected.
    if (rangeScreen_ && key == AppModel::rangeSetting(*rangeScreen_)->key) refresh();
  });
  auto& chats = model_.conversations();
  // The braced list needs all its signals to have the same member pointer type. A signal with
  // other parameters needs a connect of its own.
  for (auto signal : {&Conversations::revisionChanged, &Conversations::busyChanged,
                      &Conversations::listChanged, &Conversations::chatChanged})
    connect(&chats, signal, this, &ScreenToolbar::refreshAsk);
  connect(&history_, &AskHistoryChoice::changed, this, &ScreenToolbar::refreshAsk);
  connect(&model_, &AppModel::settingsChanged, this, &ScreenToolbar::refreshAsk);
  // Both run once by hand, since the signals above only report changes from now on.
  refresh();
  refreshAsk();
}

QWidget* ScreenToolbar::buildAskItems() {
  conversations_ = toolButton(QStringLiteral("conversationsButton"), QStringLiteral("Conversations"),
                              QStringLiteral("sidebar.left"), this);
  connect(conversations_, &QToolButton::clicked, this, [this] { history_.setShown(!history_.shown()); });

  share_ = toolButton(QStringLiteral("shareButton"), QStringLiteral("Share"),
                      QStringLiteral("square.and.arrow.up"), this);
  share_->setToolTip(QStringLiteral("Copy or export this conversation"));
  share_->setPopupMode(QToolButton::InstantPopup);
  // The menu starts empty and gets its entries in refreshAsk(), so it must exist before the first
  // call of that method.
  shareMenu_ = new QMenu(share_);
  shareMenu_->setObjectName(QStringLiteral("shareMenu"));
  share_->setMenu(shareMenu_);

  newChat_ = toolButton(QStringLiteral("newChatButton"), QStringLiteral("New Chat"),
                        QStringLiteral("square.and.pencil"), this);
  newChat_->setToolTip(QStringLiteral("Start a new conversation"));
  connect(newChat_, &QToolButton::clicked, this, [this] { model_.conversations().newChat(); });
  return itemRow({conversations_, share_, newChat_}, pages_);
}

void ScreenToolbar::refreshAsk() {
  // Called for every streamed piece of an answer, which seldom changes what the controls show.
  const auto& chats = model_.conversations();
  const AskToolbarState::Inputs inputs{!chats.list().empty(), history_.shown(), !chats.messages().empty(),
                                       chats.busy(), model_.settings().saveChats};
  // askShown_ is empty at first, so the first call gets past this check. Every input that affects
  // the controls has to be part of Inputs, or a change in it alone would stop here.
  if (inputs == askShown_) return;
  askShown_ = inputs;
  ++askUpdates_;
  const AskToolbarState state = AskToolbarState::of(inputs);
  conversations_->setEnabled(state.conversationsEnabled);
  conversations_->setToolTip(state.conversationsHelp);
  share_->setEnabled(state.shareEnabled);
  newChat_->setEnabled(state.newChatEnabled);
  // The menu has its own check because the inputs can change while its entries stay the same.
  // Skipping the rebuild then keeps the existing actions, even if the menu is open.
  if (state.shareItems == shareItems_) return;
  shareItems_ = state.shareItems;
  shareMenu_->clear();
  for (const QString& item : std::as_const(shareItems_)) {
    // An empty entry in the list stands for a separator, not for an action.
    if (item.isEmpty())
      shareMenu_->addSeparator();
    else
      shareMenu_->addAction(item, this, [this, item] { share(item); });
  }
}

void ScreenToolbar::share(const QString& item) {
  auto& chats = model_.conversations();
  // The menu text doubles as the command, so the labels here must match those from
  // AskToolbarState::of() exactly. Any other text, a reworded label included, ends up in the
  // export branch.
  if (item == QLatin1String("Copy Conversation")) {
    // The conversation replaces whatever the clipboard held.
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(chats.markdown());
  } else if (item == QLatin1String("Save This Conversation")) {
    chats.persist(true);
  } else {
    exportConversation();
  }
}

void ScreenToolbar::exportConversation() {
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  const QString folder = QDir(desktop).exists() ? desktop : QDir::homePath();
  auto* dialog = new QFileDialog(window(), QStringLiteral("Export as Markdown"), folder);
  // open() returns at once and no member holds the dialog, so it deletes itself when closed. The
  // chosen file arrives through fileSelected, and cancelling leads to no export.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setNameFilter(QStringLiteral("Markdown (*.md);;Text (*.txt)"));
  dialog->selectFile(model_.conversations().suggestedExportName());
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& file) {
    // exportTo() gives back a text only on failure. Setting it as the model's alert message makes
    // SheetPresenter show it.
    if (auto error = model_.conversations().exportTo(file.toStdString())) model_.setAlertMessage(*error);
  });
  dialog->open();
}

QWidget* ScreenToolbar::currentItems() const {
  return pages_->currentWidget();
}

void ScreenToolbar::refresh() {
  const SidebarItem screen = model_.selection().value_or(SidebarItem::dashboard);
  // Cleared first, so that on a screen without a picker neither range handler acts on the previous
  // screen's period.
  rangeScreen_.reset();
  switch (screen) {
    case SidebarItem::dashboard:
      pages_->setCurrentWidget(visitSummary_->parentWidget());
      break;
    case SidebarItem::ask:
      pages_->setCurrentWidget(askItems_);
      break;
    case SidebarItem::labs:
    case SidebarItem::activity: {
      // Set before setRaw(), so that a rawChanged raised by that call is stored under this
      // screen's key.
      rangeScreen_ = screen;
      const auto setting = AppModel::rangeSetting(screen);
      range_->setRaw(model_.range(*setting));
      pages_->setCurrentWidget(range_->parentWidget());
      break;
    }
    default:
      pages_->setCurrentWidget(empty_);
      break;
  }
  // The stack is as large as its largest page unless told otherwise.
  pages_->setFixedSize(pages_->currentWidget()->sizeHint().expandedTo(QSize(1, 1)));
  // The size policy is fixed, so the toolbar's size follows its hint; the surrounding layout has
  // to be told that the hint has changed.
  updateGeometry();
}

}  // namespace orvane::app
