#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace orvane::text {

// SHA-256 fed piece by piece; the digest as 64 lower-case hex digits.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(const char* data, std::size_t size);
  // Ends the hash; the object is not fed again after.
  std::string hexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Lower-case hex of bytes.
std::string hexBytes(const unsigned char* bytes, std::size_t size);

}  // namespace orvane::text
