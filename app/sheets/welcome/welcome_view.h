#pragma once

// The first-run welcome flow, shown as the whole window: a welcome page, the records folder, the
// OpenAI key, the sources and a last page that hands the chosen folder to the model. The flow
// keeps its choices until it ends; only the model saves the records folder.

#include <filesystem>
#include <optional>

#include <QPointer>
#include <QWidget>

class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace orvane::app {

class AppModel;

namespace Welcome {
class ChoiceCard;
class SourceRow;
class StepDots;
class StepTitle;
}  // namespace Welcome

class WelcomeView : public QWidget {
  Q_OBJECT

 public:
  enum class Step { welcome, folder, key, sources, ready };
  struct Choice {
    enum class Kind { existing, fresh, sample };
    Kind kind = Kind::fresh;
    std::filesystem::path folder;  // the chosen folder; empty for the sample
    bool operator==(const Choice&) const = default;
  };

  explicit WelcomeView(AppModel& model, QWidget* parent = nullptr);

  // Fresh state at the model's start step (each time the flow is shown).
  void reset();
  Step step() const { return step_; }
  const std::optional<Choice>& choice() const { return choice_; }
  void setChoice(const std::optional<Choice>& choice);
  QList<Step> visibleSteps() const;
  int setupStepTotal() const;
  std::optional<std::filesystem::path> root() const;
  QString nextTitle() const;
  const std::optional<QString>& error() const { return error_; }
  const std::optional<QString>& keyMessage() const { return keyMessage_; }
  bool keyWorks() const { return keyWorks_; }

  void go(int delta);
  void next();
  // What the open and save panels lead to; the pages' buttons open the panels.
  void chooseExisting(const std::filesystem::path& folder);
  void chooseNew(const std::filesystem::path& folder);
  void stageHealthExport(const std::filesystem::path& file);
  void checkKey();
  void openRecordsFolder();

  static std::filesystem::path defaultNewFolder();
  // The description a card shows once its kind of folder is chosen.
  QString chosenText(bool existing) const;

 signals:
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* buildWelcomePage();
  QWidget* buildFolderPage();
  QWidget* buildKeyPage();
  QWidget* buildSourcesPage();
  QWidget* buildReadyPage();
  QWidget* buildFooter();
  QWidget* page(QVBoxLayout*& column, int spacing);
  // A setup page opening with its numbered header.
  QWidget* setupPage(const char* name, int spacing, int number, const QString& title, const QString& text,
                     QVBoxLayout*& column);
  void refresh();
  void fitCanvas();
  QFileDialog* panel(const QString& name, const QString& message);
  void pickExisting();
  void pickNew();
  void pickHealthExport();
  void saveKeyThenGo();
  void copySampleThenGo();
  std::optional<QString> typedKey() const;

  AppModel& model_;
  Step step_ = Step::welcome;
  // The page refresh() showed last: arriving on the key page puts the cursor in its field.
  std::optional<Step> shownStep_;
  std::optional<Choice> choice_;
  std::optional<QString> keyMessage_;
  bool keyWorks_ = false;
  bool keyChecking_ = false;
  bool saving_ = false;
  // Counts changes of the key field and fresh starts: a check's or save's answer for an older key
  // is dropped.
  quint64 keyGeneration_ = 0;
  std::optional<QString> stagedHealth_;
  bool copyingHealth_ = false;
  // The sample library is being copied on a worker; its patient's name comes with the copy.
  bool copyingSample_ = false;
  QString samplePatient_;
  std::optional<QString> error_;

  QScrollArea* scroll_ = nullptr;
  QWidget* canvas_ = nullptr;
  QList<QWidget*> pages_;
  QList<Welcome::StepTitle*> titles_;
  Welcome::ChoiceCard* existingCard_ = nullptr;
  Welcome::ChoiceCard* newCard_ = nullptr;
  Welcome::ChoiceCard* sampleCard_ = nullptr;
  QLineEdit* keyField_ = nullptr;
  QPushButton* checkButton_ = nullptr;
  QWidget* keyResult_ = nullptr;
  QVBoxLayout* keyBox_ = nullptr;
  QWidget* sampleNote_ = nullptr;
  Welcome::SourceRow* healthRow_ = nullptr;
  QLabel* readyTitle_ = nullptr;
  QLabel* readyText_ = nullptr;
  QLabel* readyPath_ = nullptr;
  Welcome::StepDots* dots_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  QPushButton* backButton_ = nullptr;
  QPushButton* forwardButton_ = nullptr;
};

}  // namespace orvane::app
