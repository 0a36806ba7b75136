#pragma once

// Passphrase encryption in the age v1 file format: a text header with one scrypt stanza and an
// HMAC over the header, then the payload as ChaCha20-Poly1305 chunks of 64 KiB, each sealed on
// its own. A file written here opens with the age tool and the other way round. Chunks decrypt
// independently, so a reader can serve any byte range without decrypting what lies before it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace orvane::age {

// The file is damaged or not in the format (the password was right or was never tried).
class FormatError : public Error {
 public:
  using Error::Error;
};

// The encrypted file could not be written (a full disk, a removed drive); `error` is the errno.
class WriteError : public Error {
 public:
  explicit WriteError(int error);
  int error() const { return error_; }

 private:
  int error_;
};

// The passphrase does not open the file.
class WrongPassphrase : public Error {
 public:
  WrongPassphrase() : Error("The passphrase does not open this file.") {}
};

inline constexpr std::string_view magic = "age-encryption.org/v1\n";
inline constexpr std::size_t chunkSize = 64 * 1024;
// The scrypt work factor written by default (2^18, about 256 MiB and a second to open), and the
// largest accepted when reading (2^20, about 1 GiB and a few seconds), so that a small hostile
// file cannot take gigabytes and most of a minute before it is refused.
inline constexpr int defaultWorkFactor = 18;
inline constexpr int maxWorkFactor = 20;

// True when the bytes begin like an age file.
bool looksEncrypted(std::string_view firstBytes);

// Writes an encrypted stream to a file descriptor it does not own.
class Encryptor {
 public:
  Encryptor(int fd, std::string_view passphrase, int workFactor = defaultWorkFactor);
  ~Encryptor();
  Encryptor(const Encryptor&) = delete;
  Encryptor& operator=(const Encryptor&) = delete;

  void write(const char* data, std::size_t size);
  // Seals the last chunk; nothing may be written after.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Random-access reading of an encrypted file through a descriptor it does not own.
class Decryptor {
 public:
  // Reads and checks the header; throws WrongPassphrase or FormatError.
  Decryptor(int fd, std::string_view passphrase);
  ~Decryptor();
  Decryptor(const Decryptor&) = delete;
  Decryptor& operator=(const Decryptor&) = delete;

  std::uint64_t size() const;
  // Fills up to `size` bytes from `offset`; returns how many (0 at the end). Throws FormatError
  // for a chunk that fails its check (damage, truncation, reordering).
  std::size_t read(std::uint64_t offset, char* out, std::size_t size);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvane::age
