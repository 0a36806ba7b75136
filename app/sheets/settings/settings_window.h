#pragma once

// The settings window: the OpenAI key (with a check against the account's model list), the
// reading, assistant and voice models and the saved PDF passwords, which stay in the window until
// Save; and rows that act at once: folder access, backups, the records folder and the index.

#include <filesystem>

#include <QDialog>
#include <QStringList>

#include "core/store/settings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace orvane::app {

class AppModel;
class BackupSettingsRows;
class PasswordList;

class SettingsWindow : public QDialog {
  Q_OBJECT

 public:
  explicit SettingsWindow(AppModel& model, QWidget* parent = nullptr);
  ~SettingsWindow() override;

  // Fills the fields from the saved settings.
  void load();
  // The settings the fields describe, over the saved ones; the key and models trimmed.
  Settings edited(Settings base) const;
  void save();
  // Asks the account's model list with the key as typed.
  void test();
  QString message() const;
  const QStringList& available() const { return available_; }

  // Only the ids of text models the reader can use.
  static QStringList readingModels(const QStringList& ids);
  // One password per line; blank lines dropped, spaces and tabs around each trimmed.
  static std::vector<std::string> passwordLines(const QString& text);
  // The folder chosen in the panel: the model records it, or the refusal becomes the message.
  void useFolder(const std::filesystem::path& folder);

 signals:
  void messageChanged();
  void saved();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QWidget* buildOpenAI();
  // Returns the width of the label column, at least `atLeast`.
  static int alignLabels(QWidget* content, int atLeast);
  QWidget* buildChat();
  QWidget* buildVoice();
  QWidget* buildPasswords();
  QWidget* buildPermissions();
  void refreshAccess();
  QWidget* buildBackup();
  QWidget* buildLibrary();
  void refreshLibrary();
  void chooseFolder();
  QWidget* buildBottom();
  void setMessage(const QString& text);
  void setAvailable(const QStringList& ids);
  void showAccountPicker();

  AppModel& model_;
  quint64 keyGeneration_ = 0;     // the key check whose answer may still be shown
  bool hiddenSinceLoad_ = false;  // shown again after a hide: read the settings afresh
  QLineEdit* apiKey_ = nullptr;
  QLabel* blocked_ = nullptr;
  QLineEdit* ocrModel_ = nullptr;
  QLineEdit* extractionModel_ = nullptr;
  QComboBox* account_ = nullptr;
  QSpinBox* concurrency_ = nullptr;
  QLabel* testMessage_ = nullptr;
  QLineEdit* chatModel_ = nullptr;
  QComboBox* chatEffort_ = nullptr;
  QCheckBox* saveChats_ = nullptr;
  QComboBox* realtimeModel_ = nullptr;
  QComboBox* realtimeVoice_ = nullptr;
  QComboBox* transcription_ = nullptr;
  QCheckBox* pushToTalk_ = nullptr;
  PasswordList* passwords_ = nullptr;
  QLabel* accessIcon_ = nullptr;
  QLabel* accessText_ = nullptr;
  QPushButton* openAccess_ = nullptr;
  BackupSettingsRows* backupRows_ = nullptr;
  QLabel* folder_ = nullptr;
  QPushButton* changeFolder_ = nullptr;
  QPushButton* openSample_ = nullptr;  // only when this copy carries a sample library
  QPushButton* showData_ = nullptr;
  QPushButton* rebuild_ = nullptr;
  QLabel* message_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QStringList available_;
};

}  // namespace orvane::app
