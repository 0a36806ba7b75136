#pragma once

#include <stdexcept>
#include <string>

namespace orvane {

// Base of every error the core throws; what() is the sentence shown to the user.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown when long work stops because its stop token was triggered.
class Cancelled : public Error {
 public:
  Cancelled() : Error("Cancelled.") {}
};

}  // namespace orvane
