#pragma once

// Search: full-text search over every page text (original and English), titles, summaries, tags
// and notes. Typing waits 0.12 seconds for a pause; a search that is no longer current is
// interrupted, so the newest text is always the next one served. Hits are grouped by document and
// open their page.

#include <optional>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "model/search_results.h"

class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace orvane::app {

class AppModel;
class EmptyState;
class SearchListModel;
class SegmentedControl;

class SearchScreen : public QWidget {
  Q_OBJECT

 public:
  static constexpr int debounceMs = 120;
  static inline const QString languageKey = QStringLiteral("search.language");
  static inline const QString recentKey = QStringLiteral("search.recent");

  explicit SearchScreen(AppModel& model, QWidget* parent = nullptr);

  QString query() const;
  void setQuery(const QString& text);
  const std::vector<Search::Hit>& results() const { return results_; }
  QString language() const { return language_; }
  void setLanguage(const QString& value);
  QStringList recent() const;
  // Searches the current text at once (Return, a recent search).
  void run();
  // Records the current text among the recent searches.
  void remember();
  // How many searches reached the database, for tests.
  int searchesStarted() const { return searchesStarted_; }

 signals:
  // A search's rows were applied.
  void resultsApplied();

 private:
  QWidget* buildHeader();
  QWidget* buildIntro();
  QWidget* buildNoMatches();
  QWidget* buildList();
  void textChanged();
  void schedule();
  void execute(const QString& q);
  void cancelSearch();
  void render();
  void renderIntro();
  void renderList();
  void takeRequest();
  void focusField();
  void open(const QString& id, std::optional<int> page);
  void ask();
  void storeRecent(const QString& value);

  AppModel& model_;
  QLineEdit* field_;
  QToolButton* clear_;
  SegmentedControl* languagePicker_;
  QStackedWidget* pages_;
  QWidget* intro_;
  QWidget* recentBox_;
  QWidget* recentFlow_;
  EmptyState* noMatches_;
  QWidget* noMatchesPage_;
  QWidget* searchAll_;
  QWidget* askInstead_;
  QWidget* listPage_;
  QLabel* count_;
  QWidget* askLink_;
  QListView* list_;
  SearchListModel* items_;

  QTimer debounce_;
  QString pendingQuery_;
  std::vector<Search::Hit> results_;
  QString language_;
  int searchesStarted_ = 0;
  int resultsGeneration_ = 0;
  QString renderedKey_;
};

}  // namespace orvane::app
