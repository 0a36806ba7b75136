#pragma once

// One write to the library on a worker, the way every document command runs it: refused while
// other work forbids it, the model's isManagingDocuments set meanwhile (screens disable their
// writing controls on it), the model reloaded after, success or failure.

#include <functional>
#include <utility>

#include <QPointer>
#include <QString>
#include <QStringList>

#include "model/app_model.h"

namespace orvane::app {

// `work` gets the writing library on a worker. A refusal or failure goes to `failed` when given,
// else to the alert. True when the write started.
template <class R>
bool runLibraryWrite(AppModel& model, const QStringList& ids, std::function<R(Library&)> work,
                     std::function<void(R)> done, std::function<void(const QString&)> failed = {}) {
  auto library = model.library();
  QPointer<AppModel> self(&model);
  auto fail = [self, failed](const QString& text) {
    if (failed) {
      failed(text);
    } else if (self) {
      self->setAlertMessage(text);
    }
  };
  if (!library) return false;
  if (auto refusal = model.managementRefusal(ids)) {
    fail(*refusal);
    return false;
  }
  model.setIsManagingDocuments(true);
  model.tasks().run<R>(
      QStringLiteral("manage"), &model,
      [library, work = std::move(work)](std::stop_token) { return work(*library); },
      [self, done = std::move(done)](R result) {
        self->setIsManagingDocuments(false);
        self->reload();
        if (done) done(std::move(result));
      },
      [self, fail](const QString& error) {
        self->setIsManagingDocuments(false);
        self->reload();
        fail(error);
      });
  return true;
}

}  // namespace orvane::app
