/*
 * Stands in for the system keychain with in-memory maps and call counters, installed as the
 * Keychain backend for as long as the scope object lives.
 */
#include "tests/support/fake_keychain.h"

#include <cstdlib>

namespace orvane::fixtures {

Keychain::ReadResult FakeKeychain::read(Keychain::Account account) {
  ++reads;
  // A forced answer wins over a stored item, and the read is still counted.
  if (const auto forced = forcedRead.find(account); forced != forcedRead.end()) return forced->second;
  const auto it = items.find(account);
  if (it == items.end()) return Keychain::ReadResult::missing();
  return Keychain::ReadResult::found(it->second);
}

bool FakeKeychain::store(Keychain::Account account, std::string_view label, std::string_view value) {
  ++stores;
  // Refused writes are counted too, but leave items and labels untouched.
  if (refuseWrites) return false;
  items[account] = std::string(value);
  labels[account] = std::string(label);
  return true;
}

bool FakeKeychain::remove(Keychain::Account account) {
  ++removes;
  if (refuseWrites) return false;
  // Removing an absent account also succeeds; the label stays in `labels`.
  items.erase(account);
  return true;
}

std::optional<std::string> FakeKeychain::stored(Keychain::Account account) const {
  const auto it = items.find(account);
  if (it == items.end()) return std::nullopt;
  return it->second;
}

FakeKeychainScope::FakeKeychainScope() : fake_(std::make_shared<FakeKeychain>()) {
  ::unsetenv("ORVANE_NO_KEYCHAIN");
  ::unsetenv("TESSARY_NO_KEYCHAIN");
  Keychain::setBackend(fake_);
}

// Resets the clock as well, so one set during a test does not outlive it. The environment
// variables stay unset.
FakeKeychainScope::~FakeKeychainScope() {
  Keychain::setBackend(nullptr);
  Keychain::setClock(nullptr);
}

}  // namespace orvane::fixtures
