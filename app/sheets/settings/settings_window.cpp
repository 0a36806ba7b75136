/*
 * Edits the application's settings in one scrolling form, with library actions beside them. The
 * constructor builds the sections, lines up their labels and calls load(), which fills the widgets
 * from the stored settings. Typed changes wait for save(): edited() lays the widgets' values over
 * a freshly read copy, a background task stores it, and the model receives it afterwards. The
 * folder rows act on the model directly, and the library buttons follow its signals. Key checks
 * carry a generation number so that late answers are dropped.
 */
#include "sheets/settings/settings_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

#include "core/library/library.h"
#include "core/platform/keychain.h"
#include "kit/desktop_open.h"
#include "kit/file_path.h"
#include "kit/focused_wheel.h"
#include "kit/icons.h"
#include "kit/live_palette.h"
#include "kit/palette.h"
#include "kit/std_text.h"
#include "model/app_model.h"
#include "model/task_runner.h"
#include "sheets/settings/backup_settings_rows.h"
#include "sheets/settings/mail_folder_row.h"
#include "sheets/settings/password_list.h"
#include "shell/registry.h"

namespace orvane::app {

namespace {

const QString slotSave = QStringLiteral("settings-save");

// A small, muted, wrapping label, at 0.85 of the normal size, so 10 points become 8.5. Plain text
// matters because error messages and file paths are shown through it, and markup in them must
// appear as typed.
QLabel* note(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 0.85);
  label->setFont(font);
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

// A value no list offers (an older settings file) stays first and selected.
void fillPicker(QComboBox* picker, const QString& current, const QStringList& options, bool capitalise) {
  picker->clear();
  QStringList items = options;
  if (!items.contains(current)) items.prepend(current);
  for (const QString& item : items) {
    // The item shows the capitalised text but carries the untouched value as its data, so "alloy"
    // reads "Alloy" in the list and is still saved as "alloy". Read the choice with currentData(),
    // not with the text.
    QString shown = item;
    if (capitalise && !shown.isEmpty()) shown[0] = shown[0].toUpper();
    picker->addItem(shown, item);
  }
  // The index is always found, since a current value missing from the options was put in front
  // above.
  picker->setCurrentIndex(static_cast<int>(items.indexOf(current)));
}

// The array's length is deduced from the argument. Each view is converted with its explicit size,
// because a string_view need not end in a null character.
template <std::size_t N>
QStringList listOf(const std::string_view (&values)[N]) {
  QStringList list;
  for (std::string_view value : values)
    list.append(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
  return list;
}

}  // namespace

SettingsWindow::SettingsWindow(AppModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName(QStringLiteral("settingsWindow"));
  setWindowTitle(QStringLiteral("Settings"));
  resize(600, 720);
  auto* outer = new QVBoxLayout(this);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->addWidget(buildOpenAI());
  column->addWidget(buildChat());
  column->addWidget(buildVoice());
  column->addWidget(buildPasswords());
  column->addWidget(buildPermissions());
  column->addWidget(buildBackup());
  column->addWidget(buildLibrary());
  column->addStretch(1);
  // Runs once all sections sit in the content widget, since the search for forms covers only its
  // children. The backup rows use a grid of their own that the search does not measure, so their
  // label's width goes in as the minimum and the common width is handed back to them.
  const int labelWidth = alignLabels(content, backupRows_->labelWidth());
  if (auto* form = qobject_cast<QFormLayout*>(backupRows_->parentWidget()->layout()))
    backupRows_->alignLabelColumn(labelWidth, form->horizontalSpacing(), form->labelAlignment());
  // The form scrolls: its pickers and fields take the wheel only once chosen.
  FocusedWheel::guardAll(content);
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);
  outer->addWidget(buildBottom());
  // Comes last because it writes to widgets from nearly every section.
  load();
}

SettingsWindow::~SettingsWindow() = default;

// Two passes: the first finds the widest label, the second gives that width to each label as its
// minimum. With a minimum of 90 and labels of 120 and 150, all become 150 and 150 is returned.
// Rows that span both columns have no label item and are skipped.
int SettingsWindow::alignLabels(QWidget* content, int atLeast) {
  // One label column for every section, so the fields line up down the whole window.
  const QList<QFormLayout*> forms = content->findChildren<QFormLayout*>();
  int widest = atLeast;
  for (QFormLayout* form : forms)
    for (int row = 0; row < form->rowCount(); ++row)
      if (QLayoutItem* item = form->itemAt(row, QFormLayout::LabelRole); item && item->widget())
        widest = std::max(widest, item->widget()->sizeHint().width());
  for (QFormLayout* form : forms)
    for (int row = 0; row < form->rowCount(); ++row)
      if (QLayoutItem* item = form->itemAt(row, QFormLayout::LabelRole); item && item->widget())
        item->widget()->setMinimumWidth(widest);
  return widest;
}

QWidget* SettingsWindow::buildOpenAI() {
  auto* box = new QGroupBox(QStringLiteral("OpenAI"), this);
  auto* form = new QFormLayout(box);
  apiKey_ = new QLineEdit(box);
  apiKey_->setObjectName(QStringLiteral("apiKey"));
  apiKey_->setEchoMode(QLineEdit::Password);
  apiKey_->setPlaceholderText(QStringLiteral("sk-…"));
  // A check still on its way speaks of a key that is no longer in the field.
  connect(apiKey_, &QLineEdit::textEdited, this, [this] { ++keyGeneration_; });
  form->addRow(QStringLiteral("API key"), apiKey_);
  QLabel* secrets =
      note(Keychain::canStore()
               ? QStringLiteral("The key and saved PDF passwords are kept in your login keyring (items "
                                "“Orvane: …”), readable by programs running as you.")
               : QStringLiteral("No keyring was found, so the key and saved PDF passwords are kept in "
                                "Orvane's private settings file (readable only by you)."),
           box);
  secrets->setObjectName(QStringLiteral("secretsNote"));
  form->addRow(secrets);
  // Built with the section, but load() decides whether it is visible, from the flag in the
  // settings it has just read.
  blocked_ = new QLabel(
      QStringLiteral(
          "A saved key exists in the keyring, but it could not be read (the keyring may be locked). "
          "Enter the key again to store it."),
      box);
  blocked_->setWordWrap(true);
  LivePalette::setRole(blocked_, QPalette::WindowText, [](const QPalette&) { return Palettes::orange(); });
  form->addRow(blocked_);
  ocrModel_ = new QLineEdit(box);
  ocrModel_->setObjectName(QStringLiteral("ocrModel"));
  // The doubled ampersand shows as a single one; one alone would mark a keyboard shortcut.
  form->addRow(QStringLiteral("OCR && translation model"), ocrModel_);
  extractionModel_ = new QLineEdit(box);
  extractionModel_->setObjectName(QStringLiteral("extractionModel"));
  form->addRow(QStringLiteral("Extraction model"), extractionModel_);
  account_ = new QComboBox(box);
  account_->setObjectName(QStringLiteral("accountModels"));
  // Uses activated, which fires only when the user picks an entry. setAvailable() changes the
  // index from code, and that must not overwrite the two model fields.
  connect(account_, &QComboBox::activated, this, [this](int index) {
    ocrModel_->setText(account_->itemText(index));
    extractionModel_->setText(account_->itemText(index));
  });
  form->addRow(QStringLiteral("Pick from your account"), account_);
  concurrency_ = new QSpinBox(box);
  concurrency_->setObjectName(QStringLiteral("concurrency"));
  // The spin box also clamps what load() puts in: a stored 12 shows as 8, and the next save writes
  // 8.
  concurrency_->setRange(1, 8);
  form->addRow(QStringLiteral("Pages in parallel"), concurrency_);
  auto* testRow = new QHBoxLayout;
  auto* test = new QPushButton(QStringLiteral("Test key && list models"), box);
  test->setObjectName(QStringLiteral("testKey"));
  // In a dialog a push button with auto-default takes over the Enter key while it has the focus.
  // It is off here and on the window's other side buttons, so that Enter keeps meaning Save.
  test->setAutoDefault(false);
  connect(test, &QPushButton::clicked, this, &SettingsWindow::test);
  testRow->addWidget(test);
  testMessage_ = note(QString(), box);
  testMessage_->setObjectName(QStringLiteral("testMessage"));
  testRow->addWidget(testMessage_, 1);
  form->addRow(testRow);
  // The real place: XDG_CONFIG_HOME may move it away from ~/.config.
  QString file = shownPath(LibraryPaths::supportDir() / "settings.json");
  const QString home = QDir::homePath();
  // The slash in the test keeps a neighbour's folder from matching: with home "/home/me",
  // "/home/me/x" becomes "~/x", while "/home/meg/x" stays whole.
  if (file.startsWith(home + QLatin1Char('/'))) file = QStringLiteral("~") + file.mid(home.size());
  QLabel* stored = note(QStringLiteral("Stored only on this computer in ") + file +
                            QStringLiteral(" (mode 600), not in the records folder."),
                        box);
  stored->setObjectName(QStringLiteral("settingsFileNote"));
  form->addRow(stored);
  return box;
}

QWidget* SettingsWindow::buildChat() {
  auto* box = new QGroupBox(QStringLiteral("Ask (chat)"), this);
  auto* form = new QFormLayout(box);
  chatModel_ = new QLineEdit(box);
  chatModel_->setObjectName(QStringLiteral("chatModel"));
  form->addRow(QStringLiteral("Chat model"), chatModel_);
  chatEffort_ = new QComboBox(box);
  chatEffort_->setObjectName(QStringLiteral("chatEffort"));
  // The second argument is the stored value, which load() looks up and edited() reads back. The
  // visible wording can change without touching saved settings, but the value cannot.
  chatEffort_->addItem(QStringLiteral("Low (fastest)"), QStringLiteral("low"));
  chatEffort_->addItem(QStringLiteral("Medium"), QStringLiteral("medium"));
  chatEffort_->addItem(QStringLiteral("High"), QStringLiteral("high"));
  form->addRow(QStringLiteral("Reasoning effort"), chatEffort_);
  saveChats_ = new QCheckBox(QStringLiteral("Keep conversations on this computer"), box);
  form->addRow(saveChats_);
  form->addRow(note(
      QStringLiteral("The assistant gets read-only tools: SQL over the database, full-text search, a page "
                     "reader and a chart maker. Requests are sent with store: false, so OpenAI keeps no "
                     "conversation. With history on, the text of your conversations (never audio) is "
                     "saved as files in Orvane/Data/chats."),
      box));
  return box;
}

QWidget* SettingsWindow::buildVoice() {
  auto* box = new QGroupBox(QStringLiteral("Voice (OpenAI Realtime)"), this);
  auto* form = new QFormLayout(box);
  // The three pickers stay empty here. load() fills them, because the entries depend on the saved
  // value, which may have to be added to the list.
  realtimeModel_ = new QComboBox(box);
  realtimeModel_->setObjectName(QStringLiteral("realtimeModel"));
  form->addRow(QStringLiteral("Voice model"), realtimeModel_);
  realtimeVoice_ = new QComboBox(box);
  realtimeVoice_->setObjectName(QStringLiteral("realtimeVoice"));
  form->addRow(QStringLiteral("Voice"), realtimeVoice_);
  transcription_ = new QComboBox(box);
  transcription_->setObjectName(QStringLiteral("transcription"));
  form->addRow(QStringLiteral("Transcription"), transcription_);
  pushToTalk_ =
      new QCheckBox(QStringLiteral("Push to talk (hold a button instead of automatic voice detection)"), box);
  form->addRow(pushToTalk_);
  form->addRow(
      note(QStringLiteral("In a voice conversation, microphone audio is streamed to OpenAI only while the "
                          "session is active, using your API key. The voice assistant has the same read-only "
                          "tools as typed chat. Audio is never written to disk."),
           box));
  return box;
}

QWidget* SettingsWindow::buildPasswords() {
  auto* box = new QGroupBox(QStringLiteral("Password-protected PDFs"), this);
  auto* form = new QFormLayout(box);
  // Masked, one field per password; saved one per line as before.
  passwords_ = new PasswordList(box);
  passwords_->setToolTip(QStringLiteral("Stored only on this computer, in your login keyring"));
  form->addRow(QStringLiteral("Passwords to try"), passwords_);
  form->addRow(note(QStringLiteral("Passwords written in file names (e.g. “…-password-is-xyz.pdf”) are tried "
                                   "automatically."),
                    box));
  return box;
}

QWidget* SettingsWindow::buildPermissions() {
  auto* box = new QGroupBox(QStringLiteral("Permissions"), this);
  auto* form = new QFormLayout(box);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  accessIcon_ = new QLabel(box);
  accessText_ = new QLabel(box);
  accessText_->setObjectName(QStringLiteral("folderAccess"));
  openAccess_ = new QPushButton(QStringLiteral("Open the Folder"), box);
  openAccess_->setObjectName(QStringLiteral("openFolderAccess"));
  openAccess_->setAutoDefault(false);
  connect(openAccess_, &QPushButton::clicked, this, [this] { model_.openFullDiskAccessSettings(); });
  row->addWidget(accessIcon_);
  row->addWidget(accessText_);
  row->addSpacing(4);
  row->addWidget(openAccess_);
  row->addStretch(1);
  form->addRow(QStringLiteral("Folder access"), row);
  form->addRow(QStringLiteral("Mail folder"), new MailFolderRow(model_, box));
  form->addRow(note(QStringLiteral("Orvane checks that your user can read "
                                   "the folders it imports from, such as ~/Library/Mail; where one is not "
                                   "readable, give your user read permission on it. When the desktop refuses "
                                   "a Trash move, Orvane moves the file into its own Trash folder instead."),
                    box));
  // The signal covers later changes; the direct call below sets the icon, text and button for the
  // state at the time of building.
  connect(&model_, &AppModel::hasFullDiskAccessChanged, this, &SettingsWindow::refreshAccess);
  refreshAccess();
  return box;
}

void SettingsWindow::refreshAccess() {
  const bool granted = model_.hasFullDiskAccess();
  // Handed over as a function of the palette instead of a finished colour. It captures the access
  // state by value, so each refresh has to install a new one.
  const auto colour = [granted](const QPalette&) { return granted ? Palettes::green() : Palettes::orange(); };
  Icons::show(accessIcon_,
              granted ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.circle"),
              colour, QSize(16, 16));
  accessText_->setText(granted ? QStringLiteral("Readable") : QStringLiteral("Not readable"));
  LivePalette::setRole(accessText_, QPalette::WindowText, colour);
  openAccess_->setVisible(!granted);
}

QWidget* SettingsWindow::buildBackup() {
  auto* box = new QGroupBox(QStringLiteral("Backup"), this);
  auto* form = new QFormLayout(box);
  backupRows_ = new BackupSettingsRows(model_, box);
  form->addRow(backupRows_);
  return box;
}

QWidget* SettingsWindow::buildLibrary() {
  auto* box = new QGroupBox(QStringLiteral("Library"), this);
  auto* form = new QFormLayout(box);
  folder_ = new QLabel(box);
  folder_->setObjectName(QStringLiteral("recordsFolder"));
  folder_->setTextFormat(Qt::PlainText);
  folder_->setWordWrap(true);
  folder_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  form->addRow(QStringLiteral("Records folder"), folder_);

  auto* folderRow = new QHBoxLayout;
  changeFolder_ = new QPushButton(QStringLiteral("Change Folder…"), box);
  changeFolder_->setObjectName(QStringLiteral("changeFolder"));
  changeFolder_->setAutoDefault(false);
  connect(changeFolder_, &QPushButton::clicked, this, &SettingsWindow::chooseFolder);
  folderRow->addWidget(changeFolder_);
  // The button exists only if the application carries a sample, so code that uses openSample_ must
  // check the pointer first.
  if (model_.bundledSample()) {
    openSample_ = new QPushButton(QStringLiteral("Open Sample Library"), box);
    openSample_->setObjectName(QStringLiteral("openSampleLibrary"));
    openSample_->setAutoDefault(false);
    connect(openSample_, &QPushButton::clicked, this, [this] {
      // Copied on a worker; a sample that cannot be copied leaves the folder as it was and says why.
      model_.prepareSampleLibrary(
          this, [this](AppModel::PreparedSample prepared) { useFolder(prepared.folder); },
          [this](const QString& failure) { setMessage(failure); });
    });
    folderRow->addWidget(openSample_);
  }
  folderRow->addStretch(1);
  form->addRow(QString(), folderRow);

  auto* indexRow = new QHBoxLayout;
  showData_ = new QPushButton(QStringLiteral("Show data folder"), box);
  showData_->setObjectName(QStringLiteral("showDataFolder"));
  showData_->setAutoDefault(false);
  connect(showData_, &QPushButton::clicked, this, [this] {
    // The file manager cannot be asked to select the database: it opens the folder holding it.
    if (auto library = model_.library()) DesktopOpen::open(fromPath(library->paths().dataDir()), this);
  });
  rebuild_ = new QPushButton(box);
  rebuild_->setObjectName(QStringLiteral("rebuildIndex"));
  rebuild_->setAutoDefault(false);
  connect(rebuild_, &QPushButton::clicked, this, [this] {
    // The rebuild can outlast the window, so the callback holds a guarded pointer and gives up
    // when the window is gone. The optional text is the reason for a failure; no text means
    // success.
    QPointer<SettingsWindow> self(this);
    model_.rebuildIndex([self](std::optional<QString> text) {
      if (!self) return;
      self->setMessage(text ? QStringLiteral("Rebuild failed: ") + *text : QStringLiteral("Index rebuilt."));
    });
  });
  indexRow->addWidget(showData_);
  indexRow->addWidget(rebuild_);
  indexRow->addStretch(1);
  form->addRow(QString(), indexRow);

  // Each of these signals can change the folder shown, the rebuild button's wording or which
  // buttons are enabled. A signal added to the braces must have the same signature as the others,
  // or the list's type cannot be deduced.
  for (auto signal :
       {&AppModel::isScanningChanged, &AppModel::isProcessingChanged, &AppModel::isRebuildingChanged,
        &AppModel::isImportingHealthChanged, &AppModel::backupBusyChanged,
        &AppModel::isManagingDocumentsChanged, &AppModel::libraryChanged}) {
    connect(&model_, signal, this, &SettingsWindow::refreshLibrary);
  }
  refreshLibrary();
  return box;
}

// Sets every state of the section from the model, so it can be called at any time and in any order
// with the signals. With no library open, the folder shown is the one that would be located, and
// the data folder button is disabled.
void SettingsWindow::refreshLibrary() {
  const auto library = model_.library();
  folder_->setText(shownPath(library ? library->paths().root() : LibraryPaths::locate().root()));
  const bool busy = model_.isBusyMutating();
  rebuild_->setText(model_.isRebuilding() ? QStringLiteral("Rebuilding…")
                                          : QStringLiteral("Rebuild index from sidecars"));
  rebuild_->setEnabled(!busy);
  showData_->setEnabled(library != nullptr);
  // Another folder is not taken while work runs in this one.
  changeFolder_->setEnabled(!busy && !model_.isManagingDocuments());
  // Follows the change button because both lead to useFolder(), so the same conditions must hold
  // for them.
  if (openSample_) openSample_->setEnabled(changeFolder_->isEnabled());
}

void SettingsWindow::chooseFolder() {
  auto* panel =
      new QFileDialog(this, QStringLiteral("Choose the folder that holds your health records. Orvane "
                                           "restarts to open it."));
  panel->setObjectName(QStringLiteral("folderPanel"));
  panel->setFileMode(QFileDialog::Directory);
  panel->setOption(QFileDialog::ShowDirsOnly);
  panel->setLabelText(QFileDialog::Accept, QStringLiteral("Use This Folder"));
  // A new panel is made on each call and frees itself on closing. It opens without blocking: the
  // choice arrives later through fileSelected, and a cancelled panel sends nothing, which leaves
  // the folder alone.
  panel->setAttribute(Qt::WA_DeleteOnClose);
  connect(panel, &QFileDialog::fileSelected, this,
          [this](const QString& folder) { useFolder(toPath(folder)); });
  panel->open();
}

// The model's answer is a reason for refusal, so an empty one means the folder was accepted. After
// a refusal only the message changes.
void SettingsWindow::useFolder(const std::filesystem::path& folder) {
  if (auto refusal = model_.changeRecordsFolder(folder)) {
    setMessage(*refusal);
    return;
  }
  refreshLibrary();
}

QWidget* SettingsWindow::buildBottom() {
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  message_ = note(QString(), row);
  message_->setObjectName(QStringLiteral("message"));
  layout->addWidget(message_, 1);
  saveButton_ = new QPushButton(QStringLiteral("Save"), row);
  saveButton_->setObjectName(QStringLiteral("save"));
  // Save is the window's default button, reached with Enter from the text fields.
  saveButton_->setDefault(true);
  connect(saveButton_, &QPushButton::clicked, this, &SettingsWindow::save);
  layout->addWidget(saveButton_);
  return row;
}

void SettingsWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The constructor read the settings; a window shown again reads what may have changed meanwhile.
  if (!event->spontaneous() && hiddenSinceLoad_) load();
}

// Counts only hiding by the application. When the window system hides the window, as on
// minimising, the event is spontaneous and the unsaved edits are still there afterwards. Closing
// the window and showing it again does reload, and typed changes that were not saved are lost.
void SettingsWindow::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (!event->spontaneous()) hiddenSinceLoad_ = true;
}

// Overwrites every edited widget with the stored settings, so calling it discards unsaved input.
// The flag is cleared so that the next show does not read again unless the window was hidden in
// between.
void SettingsWindow::load() {
  hiddenSinceLoad_ = false;
  const Settings settings = Settings::load();
  blocked_->setVisible(settings.keychainBlocked);
  apiKey_->setText(QString::fromStdString(settings.openaiAPIKey.value_or(std::string())));
  ocrModel_->setText(QString::fromStdString(settings.ocrModel));
  extractionModel_->setText(QString::fromStdString(settings.extractionModel));
  QStringList lines;
  for (const std::string& password : settings.pdfPasswords) lines.append(QString::fromStdString(password));
  passwords_->setPasswords(lines);
  concurrency_->setValue(static_cast<int>(settings.concurrency));
  chatModel_->setText(QString::fromStdString(settings.chatModel));
  // An unknown stored effort gives index -1, which is raised to 0, the "Low" entry. Unlike the
  // pickers filled below, this one does not keep a foreign value, and the next save writes "low".
  chatEffort_->setCurrentIndex(
      std::max(0, chatEffort_->findData(QString::fromStdString(settings.chatEffort))));
  saveChats_->setChecked(settings.saveChats);
  fillPicker(realtimeModel_, QString::fromStdString(settings.realtimeModel), listOf(Settings::realtimeModels),
             false);
  fillPicker(realtimeVoice_, QString::fromStdString(settings.realtimeVoice), listOf(Settings::realtimeVoices),
             true);
  fillPicker(transcription_, QString::fromStdString(settings.transcriptionModel),
             listOf(Settings::transcriptionModels), false);
  pushToTalk_->setChecked(settings.pushToTalk);
  // The row stays hidden until a key check has delivered models, which are kept for as long as the
  // window lives.
  showAccountPicker();
  model_.refreshFullDiskAccess();
}

// Splits at line ends, trims spaces and tabs at both ends and carriage returns at the back, and
// drops lines left empty. Spaces inside a password stay. The lines " ab c" with a trailing tab, an
// empty one and " x" give "ab c" and "x".
std::vector<std::string> SettingsWindow::passwordLines(const QString& text) {
  std::vector<std::string> result;
  for (QString line : text.split(QLatin1Char('\n'))) {
    while (!line.isEmpty() && (line.front() == QLatin1Char(' ') || line.front() == QLatin1Char('\t')))
      line.remove(0, 1);
    while (!line.isEmpty() && (line.back() == QLatin1Char(' ') || line.back() == QLatin1Char('\t') ||
                               line.back() == QLatin1Char('\r'))) {
      line.chop(1);
    }
    if (!line.isEmpty()) result.push_back(line.toStdString());
  }
  return result;
}

// Starts from the settings passed in and replaces only what this window edits, so any other value
// in them survives a save.
Settings SettingsWindow::edited(Settings base) const {
  base.openaiAPIKey = toStdUnlessBlank(apiKey_->text());
  base.ocrModel = toStdUnlessBlank(ocrModel_->text()).value_or(std::string(Settings::defaultModel));
  // Needs the reading model set on the line before: a blank extraction model takes over that
  // value. With "gpt-a" above and nothing here, both become "gpt-a"; with both blank, both become
  // the default model.
  base.extractionModel = toStdUnlessBlank(extractionModel_->text()).value_or(base.ocrModel);
  base.pdfPasswords = passwordLines(passwords_->passwords().join(QLatin1Char('\n')));
  base.concurrency = concurrency_->value();
  base.chatModel = toStdUnlessBlank(chatModel_->text()).value_or(std::string(Settings::defaultChatModel));
  base.chatEffort = chatEffort_->currentData().toString().toStdString();
  base.realtimeModel = realtimeModel_->currentData().toString().toStdString();
  base.realtimeVoice = realtimeVoice_->currentData().toString().toStdString();
  base.transcriptionModel = transcription_->currentData().toString().toStdString();
  base.pushToTalk = pushToTalk_->isChecked();
  base.saveChats = saveChats_->isChecked();
  return base;
}

void SettingsWindow::save() {
  // Reads the stored settings anew instead of using those from load(), so a value this window does
  // not edit is not set back to an older state.
  const Settings settings = edited(Settings::load());
  // Keeps a second save from starting while one is running. Both endings below must enable the
  // button again, or it would stay dead after a failure.
  saveButton_->setEnabled(false);
  // A keyring that asks for its password must not freeze the window.
  model_.tasks().run<bool>(
      slotSave, this,
      [settings](std::stop_token) {
        // Works on its own copy, captured by value, because widgets may not be touched from a
        // worker thread.
        settings.save();
        return true;
      },
      [this, settings](bool) {
        saveButton_->setEnabled(true);
        // The model gets the new settings before the locked PDFs are tried again, so that the
        // retry can use passwords that were just added.
        model_.setSettings(settings);
        setMessage(QStringLiteral("Saved."));
        model_.retryLockedPDFs();
        emit saved();
      },
      [this](const QString& error) {
        saveButton_->setEnabled(true);
        setMessage(error);
      });
}

// Keeps ids that start with "gpt-" and contain none of the listed words, in their given order.
// "gpt-4o" stays; "gpt-4o-audio-preview" falls out for "audio" and "whisper-1" for its start. The
// comparison is case-sensitive.
QStringList SettingsWindow::readingModels(const QStringList& ids) {
  QStringList kept;
  for (const QString& id : ids) {
    if (!id.startsWith(QLatin1String("gpt-"))) continue;
    bool excluded = false;
    for (const char* word : {"audio", "realtime", "tts", "transcribe", "image"}) {
      if (id.contains(QLatin1String(word))) excluded = true;
    }
    if (!excluded) kept.append(id);
  }
  return kept;
}

void SettingsWindow::test() {
  // Takes the key from the field, not from the stored settings, so a key can be tried before it is
  // saved.
  const std::optional<std::string> key = toStdUnlessBlank(apiKey_->text());
  if (!key) {
    setMessage(QStringLiteral("Enter a key first."));
    return;
  }
  setMessage(QStringLiteral("Checking…"));
  // A newer check replaces an older one, and an answer for a key edited since is dropped.
  const quint64 generation = ++keyGeneration_;
  QPointer<SettingsWindow> self(this);
  model_.checkAPIKey(QString::fromStdString(*key), this,
                     [self, generation](std::optional<QStringList> ids, QString error) {
                       // If this check took number 4 and the user then types in the key field, the
                       // counter stands at 5 and the answer is ignored. The pointer is tested
                       // first, since the window may have been destroyed meanwhile.
                       if (!self || self->keyGeneration_ != generation) return;
                       if (!ids) {
                         self->setMessage(error);
                         return;
                       }
                       self->setAvailable(readingModels(*ids));
                       // Counts all the ids the key can reach, while the picker offers only those
                       // that passed the filter, so the number can be larger than the list.
                       self->setMessage(QStringLiteral("Key works — %1 models available.").arg(ids->size()));
                     });
}

QString SettingsWindow::message() const {
  return message_->text();
}

// Writes to both places, beside the test button and at the bottom, so the text is visible wherever
// the form is scrolled. Both labels must exist before the first call.
void SettingsWindow::setMessage(const QString& text) {
  message_->setText(text);
  testMessage_->setText(text);
  emit messageChanged();
}

void SettingsWindow::setAvailable(const QStringList& ids) {
  available_ = ids;
  account_->clear();
  account_->addItems(ids);
  // Filling an empty combo box selects its first entry, which may not be the model in use. Setting
  // the index corrects that; when the model is not among the ids, the index is -1 and nothing is
  // selected.
  account_->setCurrentIndex(static_cast<int>(ids.indexOf(ocrModel_->text())));
  showAccountPicker();
}

void SettingsWindow::showAccountPicker() {
  if (auto* form = qobject_cast<QFormLayout*>(account_->parentWidget()->layout())) {
    // Hides the whole row, so the label goes along with the picker; hiding only the picker would
    // leave the label standing alone.
    form->setRowVisible(account_, !available_.isEmpty());
  }
}

// Registers a factory for the window, so it can be opened by its registry entry without the caller
// including this class.
ORVANE_REGISTER_SHEET(Registry::settings,
                      [](AppModel& model, QWidget* parent) { return new SettingsWindow(model, parent); });

}  // namespace orvane::app
