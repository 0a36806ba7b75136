#include "core/platform/keychain.h"

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "tests/support/fake_keychain.h"

namespace orvane {
namespace {

using fixtures::FakeKeychainScope;
using Keychain::Account;
using Keychain::ReadResult;

TEST(KeychainNames, AccountsAndLabels) {
  EXPECT_EQ(Keychain::service, "local.orvane.orvane");
  EXPECT_EQ(Keychain::accountName(Account::openAIKey), "openai-api-key");
  EXPECT_EQ(Keychain::accountName(Account::pdfPasswords), "pdf-passwords");
  EXPECT_EQ(Keychain::label(Account::openAIKey), "Orvane: OpenAI API key");
  EXPECT_EQ(Keychain::label(Account::pdfPasswords), "Orvane: saved PDF passwords");
  EXPECT_EQ(Keychain::accountFromName("pdf-passwords"), Account::pdfPasswords);
  EXPECT_EQ(Keychain::accountFromName("openai-api-key"), Account::openAIKey);
  EXPECT_FALSE(Keychain::accountFromName("other").has_value());
}

class KeychainWithFake : public ::testing::Test {
 protected:
  KeychainWithFake() {
    Keychain::setClock([this] { return clockNow; });
  }
  FakeKeychainScope fake;
  std::chrono::steady_clock::time_point clockNow{};
};

TEST_F(KeychainWithFake, CanStoreNeedsNoOptOutAndAReachableStore) {
  using Vars = std::map<std::string, std::string>;
  const std::pair<Vars, bool> cases[] = {
      {{}, true},
      {{{"ORVANE_NO_KEYCHAIN", ""}}, false},
      {{{"TESSARY_NO_KEYCHAIN", "0"}}, false},
      {{{"OTHER", "1"}}, true},
  };
  for (const auto& c : cases) {
    const Vars& vars = c.first;
    const bool expected = c.second;
    const Keychain::VariableLookup lookup = [&vars](std::string_view name) -> std::optional<std::string> {
      const auto it = vars.find(std::string(name));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(Keychain::canStore(lookup), expected);
  }
  EXPECT_TRUE(Keychain::canStore());
  fake->isReachable = false;
  EXPECT_FALSE(Keychain::canStore());
  EXPECT_FALSE(Keychain::write(Account::openAIKey, "sk-1"));
  EXPECT_EQ(fake->stores, 0);
}

TEST_F(KeychainWithFake, OptOutByPresenceAloneKeepsTheKeyringUntouched) {
  ::setenv("ORVANE_NO_KEYCHAIN", "", 1);
  EXPECT_FALSE(Keychain::canStore());
  EXPECT_FALSE(Keychain::write(Account::openAIKey, "sk-1"));
  EXPECT_FALSE(Keychain::write(Account::openAIKey, ""));
  EXPECT_EQ(fake->stores + fake->removes, 0);
  ::unsetenv("ORVANE_NO_KEYCHAIN");
}

TEST_F(KeychainWithFake, ReadsAreCachedForThreeSeconds) {
  fake->items[Account::openAIKey] = "sk-1";
  EXPECT_EQ(Keychain::read(Account::openAIKey), ReadResult::found("sk-1"));
  clockNow += std::chrono::milliseconds(2999);
  fake->items[Account::openAIKey] = "sk-2";  // changed behind the cache's back
  EXPECT_EQ(Keychain::read(Account::openAIKey), ReadResult::found("sk-1"));
  EXPECT_EQ(fake->reads, 1);
  clockNow += std::chrono::milliseconds(1);  // exactly three seconds: read again
  EXPECT_EQ(Keychain::read(Account::openAIKey), ReadResult::found("sk-2"));
  EXPECT_EQ(fake->reads, 2);

  // Missing and locked answers are cached too; failures never are.
  EXPECT_EQ(Keychain::read(Account::pdfPasswords), ReadResult::missing());
  EXPECT_EQ(Keychain::read(Account::pdfPasswords), ReadResult::missing());
  EXPECT_EQ(fake->reads, 3);
  fake->forcedRead[Account::pdfPasswords] = ReadResult::failed(5);
  clockNow += std::chrono::seconds(3);
  EXPECT_EQ(Keychain::read(Account::pdfPasswords), ReadResult::failed(5));
  EXPECT_EQ(Keychain::read(Account::pdfPasswords), ReadResult::failed(5));
  EXPECT_EQ(fake->reads, 5);
}

TEST_F(KeychainWithFake, WriteDropsOnlyItsOwnCacheEntry) {
  fake->items[Account::pdfPasswords] = "[\"a\"]";
  Keychain::read(Account::openAIKey);
  Keychain::read(Account::pdfPasswords);
  ASSERT_EQ(fake->reads, 2);
  EXPECT_TRUE(Keychain::write(Account::openAIKey, "sk-new"));
  EXPECT_EQ(fake->labels[Account::openAIKey], "Orvane: OpenAI API key");
  EXPECT_EQ(Keychain::read(Account::openAIKey), ReadResult::found("sk-new"));
  EXPECT_EQ(Keychain::read(Account::pdfPasswords), ReadResult::found("[\"a\"]"));
  EXPECT_EQ(fake->reads, 3);
}

TEST_F(KeychainWithFake, EmptyTextDeletes) {
  EXPECT_TRUE(Keychain::write(Account::openAIKey, ""));  // nothing there: still true
  fake->items[Account::openAIKey] = "sk-1";
  EXPECT_TRUE(Keychain::write(Account::openAIKey, ""));
  EXPECT_FALSE(fake->stored(Account::openAIKey).has_value());
  EXPECT_EQ(fake->stores, 0);
}

TEST_F(KeychainWithFake, RefusedWriteReportsFalse) {
  fake->items[Account::openAIKey] = "sk-old";
  fake->refuseWrites = true;
  EXPECT_FALSE(Keychain::write(Account::openAIKey, "sk-new"));
  EXPECT_EQ(Keychain::read(Account::openAIKey), ReadResult::found("sk-old"));
}

TEST_F(KeychainWithFake, Describe) {
  const std::pair<ReadResult, const char*> cases[] = {
      {ReadResult::found("x"), "kept in your keyring"},
      {ReadResult::missing(), "not set"},
      {ReadResult::needsApproval(), "in your keyring, but the keyring is locked"},
      {ReadResult::failed(-25), "Keyring error -25"},
  };
  for (const auto& [result, text] : cases) {
    fake->forcedRead[Account::openAIKey] = result;
    Keychain::clearCache();
    EXPECT_EQ(Keychain::describe(Account::openAIKey), text);
  }
}

}  // namespace
}  // namespace orvane
