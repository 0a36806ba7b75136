#pragma once

// The banners above a document's preview that explain why it is not, or not fully, part of the
// owner's data (someone else's record, ignored, a version, password-protected, unreadable, failed)
// with the action that resolves each; the locked one unlocks the PDF in place.

#include <QWidget>

#include "model/doc_row.h"

class QLineEdit;
class QPushButton;

namespace orvane::app {

class AppModel;

class DocumentBanners : public QWidget {
  Q_OBJECT

 public:
  DocumentBanners(AppModel& model, const DocRow& doc, QWidget* parent = nullptr);

  void setDoc(const DocRow& doc);
  // The typed password, kept while the document stays the same.
  QLineEdit* passwordField() const { return password_; }

 signals:
  // The PDF opened with the typed password: the detail opens it again.
  void unlocked();

 private:
  void rebuild();
  QWidget* aboutOtherBanner();
  QWidget* statusBanner();
  QWidget* lockedBanner();
  void unlock();
  void refreshEnabled();
  // Focuses the password field when the model asks it for this document.
  void takeRequestedFocus();

  AppModel& model_;
  DocRow doc_;
  QWidget* body_ = nullptr;
  QLineEdit* password_ = nullptr;
  QPushButton* unlockButton_ = nullptr;
  QPushButton* retry_ = nullptr;
};

}  // namespace orvane::app
