#pragma once

// The two secrets of the system (the OpenAI API key and the saved PDF passwords) as items of
// the user's keyring through the Secret Service. Never shows a prompt: a locked keyring reads as
// needing approval and refuses writes. Reads are cached for three seconds. Nothing throws.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::Keychain {

inline constexpr std::string_view service = "local.orvane.orvane";

enum class Account { openAIKey, pdfPasswords };

// "openai-api-key" / "pdf-passwords".
std::string_view accountName(Account account);
std::optional<Account> accountFromName(std::string_view name);
// "Orvane: OpenAI API key" / "Orvane: saved PDF passwords".
std::string_view label(Account account);

struct ReadResult {
  enum class Kind { found, failed, missing, needsApproval };

  Kind kind = Kind::missing;
  std::string value;        // the secret, for `found`
  std::int32_t status = 0;  // the store's error code, for `failed`

  static ReadResult found(std::string value) { return {Kind::found, std::move(value), 0}; }
  static ReadResult failed(std::int32_t status) { return {Kind::failed, {}, status}; }
  static ReadResult missing() { return {Kind::missing, {}, 0}; }
  static ReadResult needsApproval() { return {Kind::needsApproval, {}, 0}; }

  bool isFound() const { return kind == Kind::found; }
  // True when the read answered (found or missing), so the stored state is known.
  bool isKnown() const { return kind == Kind::found || kind == Kind::missing; }
  bool operator==(const ReadResult&) const = default;
};

// The store under the namespace; the Secret Service by default, an in-memory fake in tests.
class Backend {
 public:
  virtual ~Backend() = default;
  // Whether the store can be used at all (a session bus with a secret service on it).
  virtual bool reachable() = 0;
  virtual ReadResult read(Account account) = 0;
  // Puts the value in place of any existing item in one call, so a failed write leaves the old
  // value as it was.
  virtual bool store(Account account, std::string_view label, std::string_view value) = 0;
  // True when no item is left (also when there was none).
  virtual bool remove(Account account) = 0;
};

std::shared_ptr<Backend> makeSecretServiceBackend();

// Installs the store to use (nullptr: the Secret Service) and empties the read cache.
void setBackend(std::shared_ptr<Backend> backend);

// The monotonic clock of the read cache (nullptr: std::chrono::steady_clock).
using Clock = std::function<std::chrono::steady_clock::time_point()>;
void setClock(Clock clock);

void clearCache();

using VariableLookup = std::function<std::optional<std::string>(std::string_view name)>;

// True when neither ORVANE_NO_KEYCHAIN nor TESSARY_NO_KEYCHAIN is present (any value, even
// empty, opts out) and the store is reachable.
bool canStore();
bool canStore(const VariableLookup& variable);

ReadResult read(Account account);

// Replaces the item with the text; the empty text deletes it. False when the keyring cannot
// store (opted out, unreachable, locked) or refused the write.
bool write(Account account, std::string_view text);

// The status line of an item: "kept in your keyring", "not set", ...
std::string describe(Account account);

}  // namespace orvane::Keychain
