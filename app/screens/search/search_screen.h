#pragma once

// Search: full-text search over every page text (original and English), titles, summaries, tags
// and notes. Typing waits 0.12 seconds for a pause; a search that is no longer current is
// interrupted, so the newest text is always the next one served. Hits are grouped by document and
// open their page. The worker that searches also lists the rows under the language filter, so the
// GUI thread applies them with one model reset.

#include <optional>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "kit/preferences.h"
#include "model/search_results.h"
#include "screens/search/search_list.h"

class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace orvane::app {

class AppModel;
class EmptyState;
class SegmentedControl;

class SearchScreen : public QWidget {
  Q_OBJECT

 public:
  static constexpr int debounceMs = 120;
  static inline const QString languageKey = Preferences::searchLanguage.key;
  static inline const QString recentKey = Preferences::searchRecent.key;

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

  // A search's rows as the list shows them under one language filter. The groups and lines are
  // handed to the list once; the counts stay.
  struct Listed {
    QString language;
    int shown = 0;
    int groupCount = 0;
    std::vector<Search::Group> groups;
    std::vector<SearchListModel::Line> lines;
  };
  static Listed listedUnder(const std::vector<Search::Hit>& rows, const QString& language);
  // `results_` listed under `language_`: the worker's listing when it was made for them, else made
  // here.
  Listed& listed();

  QTimer debounce_;
  QString pendingQuery_;
  std::vector<Search::Hit> results_;
  Listed listed_;
  int listedGeneration_ = -1;
  QString language_;
  int searchesStarted_ = 0;
  int resultsGeneration_ = 0;
  QString renderedKey_;
};

}  // namespace orvane::app
