#pragma once

// Presents the sheets the model asks for, window-modal over the main window, and the one alert.
// A sheet is built from the registry when it opens (a titled placeholder when none is
// registered) and writes the model's flag back when it closes.

#include <functional>
#include <vector>

#include <QObject>
#include <QPointer>

class QDialog;
class QMessageBox;
class QWidget;

namespace orvane::app {

class AppModel;

class SheetPresenter : public QObject {
  Q_OBJECT

 public:
  SheetPresenter(AppModel& model, QWidget* window);

  // The dialog on view (a sheet or the alert), if any.
  QDialog* activeSheet() const;
  // Closes every sheet, the alert and every other modal dialog of the application.
  void closeAll();

 private:
  struct Binding {
    QString name;
    QString title;
    std::function<bool()> wanted;
    std::function<void()> closed;
    QPointer<QDialog> dialog;
  };
  void addBinding(const QString& name, const QString& title, std::function<bool()> wanted,
                  std::function<void()> closed);
  void refresh();
  void refreshAlert();
  void refreshQuitQuestion();
  QDialog* build(const Binding& binding);

  AppModel& model_;
  QWidget* window_;
  std::vector<Binding> bindings_;
  QPointer<QMessageBox> alert_;
  QPointer<QMessageBox> quitQuestion_;
};

// A sheet for a part not built yet: its title and a Close button.
QDialog* makePlaceholderSheet(const QString& title, QWidget* parent);

}  // namespace orvane::app
