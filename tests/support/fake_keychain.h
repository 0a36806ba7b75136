#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/keychain.h"

namespace orvane::fixtures {

// An in-memory keyring whose reads and writes can be made to fail, installed for the life of
// a test by FakeKeychainScope.
class FakeKeychain : public Keychain::Backend {
 public:
  bool reachable() override { return isReachable; }
  Keychain::ReadResult read(Keychain::Account account) override;
  bool store(Keychain::Account account, std::string_view label, std::string_view value) override;
  bool remove(Keychain::Account account) override;

  std::optional<std::string> stored(Keychain::Account account) const;

  bool isReachable = true;
  // When set, every read of the account answers this instead of the stored item.
  std::map<Keychain::Account, Keychain::ReadResult> forcedRead;
  bool refuseWrites = false;

  std::map<Keychain::Account, std::string> items;
  std::map<Keychain::Account, std::string> labels;
  int reads = 0;
  int stores = 0;
  int removes = 0;
};

// Installs a fresh fake (and clears the opt-out variables of this process) until destroyed.
class FakeKeychainScope {
 public:
  FakeKeychainScope();
  ~FakeKeychainScope();
  FakeKeychain& operator*() const { return *fake_; }
  FakeKeychain* operator->() const { return fake_.get(); }

 private:
  std::shared_ptr<FakeKeychain> fake_;
};

}  // namespace orvane::fixtures
