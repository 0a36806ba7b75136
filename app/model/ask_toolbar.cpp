#include "model/ask_toolbar.h"

#include "kit/preferences.h"
#include "model/app_model.h"

namespace orvane::app {

AskHistoryChoice::AskHistoryChoice(AppModel& model)
    : QObject(&model),
      model_(model),
      shown_(Preferences::read(model.defaults(), Preferences::askShowHistory).toBool()) {
  setObjectName(QStringLiteral("askHistoryChoice"));
}

AskHistoryChoice& AskHistoryChoice::of(AppModel& model) {
  if (auto* choice = model.findChild<AskHistoryChoice*>(QString(), Qt::FindDirectChildrenOnly))
    return *choice;
  return *new AskHistoryChoice(model);
}

void AskHistoryChoice::setShown(bool shown) {
  if (shown == shown_) return;
  shown_ = shown;
  Preferences::write(model_.defaults(), Preferences::askShowHistory, shown);
  emit changed();
}

AskToolbarState AskToolbarState::of(const Inputs& in) {
  AskToolbarState state;
  state.conversationsEnabled = in.hasSaved;
  state.conversationsHelp = in.showHistory ? QStringLiteral("Hide saved conversations")
                                           : QStringLiteral("Show saved conversations");
  state.shareEnabled = in.hasMessages;
  state.shareItems = {QStringLiteral("Copy Conversation"), QStringLiteral("Export as Markdown\u2026")};
  // Saving by hand is offered only while conversations are not saved by themselves.
  if (!in.saveChats) state.shareItems << QString() << QStringLiteral("Save This Conversation");
  // A running answer can be left for a new conversation even before its first message shows.
  state.newChatEnabled = in.hasMessages || in.busy;
  return state;
}

}  // namespace orvane::app
