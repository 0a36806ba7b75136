#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace orvane {

// The error of document management (edits, rename, unlock, trash); what() is the sentence shown
// to the user.
class ManagementError : public Error {
 public:
  enum class Kind { notFound, exists, trashDenied, invalidName, wrongPassword };

  // The document identifier that has no record.
  static ManagementError notFound(std::string_view id) {
    return ManagementError(Kind::notFound, std::string(id), {},
                           "Document " + std::string(id) + " was not found.");
  }

  // The file name already taken in the folder.
  static ManagementError exists(std::string_view name) {
    return ManagementError(
        Kind::exists, std::string(name), {},
        "A file named \u201C" + std::string(name) + "\u201D already exists in that folder.");
  }

  // The item's last path component and why it could not be moved to the Trash.
  static ManagementError trashDenied(std::string_view fileName, std::string_view reason) {
    return ManagementError(Kind::trashDenied, std::string(fileName), std::string(reason),
                           "Orvane couldn't move \u201C" + std::string(fileName) + "\u201D to the Trash (" +
                               std::string(reason) +
                               "). Check that you may change the folder that holds it and that its disk "
                               "has a Trash, then try again.");
  }

  static ManagementError invalidName() {
    return ManagementError(Kind::invalidName, {}, {}, "Enter a file name without slashes.");
  }

  static ManagementError wrongPassword() {
    return ManagementError(Kind::wrongPassword, {}, {}, "That password didn't unlock the PDF.");
  }

  Kind kind() const noexcept { return kind_; }
  // The identifier or file name the case carries (empty for the cases without one).
  const std::string& detail() const noexcept { return detail_; }
  // The reason of trashDenied.
  const std::string& reason() const noexcept { return reason_; }

 private:
  ManagementError(Kind kind, std::string detail, std::string reason, const std::string& message)
      : Error(message), kind_(kind), detail_(std::move(detail)), reason_(std::move(reason)) {}

  Kind kind_;
  std::string detail_;
  std::string reason_;
};

}  // namespace orvane
