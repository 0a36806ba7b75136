#pragma once

// What the conversation controls of the window toolbar show on the Ask screen, from the state of
// the conversation: which items act, their help texts and the Share menu's items; and the choice
// to list the saved conversations, which the toolbar flips and the Ask screen follows.

#include <QObject>
#include <QString>
#include <QStringList>

namespace orvane::app {

class AppModel;

// The user default "ask.showHistory" (on unless turned off), announced when it changes. It is read
// from the settings file once and kept: the toolbar asks for it on every streamed piece of an answer.
class AskHistoryChoice final : public QObject {
  Q_OBJECT

 public:
  // The model's one instance, made on first use.
  static AskHistoryChoice& of(AppModel& model);
  bool shown() const { return shown_; }
  void setShown(bool shown);

 signals:
  void changed();

 private:
  explicit AskHistoryChoice(AppModel& model);
  AppModel& model_;
  bool shown_;
};

struct AskToolbarState {
  bool conversationsEnabled = false;
  QString conversationsHelp;
  bool shareEnabled = false;
  // The Share menu from the top; an empty text is a divider.
  QStringList shareItems;
  bool newChatEnabled = false;

  struct Inputs {
    bool hasSaved = false;     // there are saved conversations to list
    bool showHistory = true;   // the list is shown
    bool hasMessages = false;  // the conversation shows messages
    bool busy = false;         // an answer is running
    bool saveChats = true;     // conversations are saved by themselves
    bool operator==(const Inputs&) const = default;
  };
  static AskToolbarState of(const Inputs& inputs);

  bool operator==(const AskToolbarState&) const = default;
};

}  // namespace orvane::app
