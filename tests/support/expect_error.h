#pragma once

// Expecting an error and looking at it, in tests of any framework.

#include <stdexcept>
#include <string>
#include <typeinfo>

namespace orvane::fixtures {

// Runs the body and returns the error of type E it throws. A body that throws nothing fails with a
// std::logic_error naming E (which ends the test as a failure); any other error passes through.
template <class E, class F>
E expectError(F&& body) {
  try {
    body();
  } catch (const E& error) {
    return error;
  }
  throw std::logic_error(std::string("expected an error of type ") + typeid(E).name() + ", none was thrown");
}

}  // namespace orvane::fixtures
