// Against a real Secret Service: only with ORVANE_TEST_KEYRING=1, which scripts/test sets after
// starting a private session bus and a headless keyring in a temporary folder. Without it these
// tests skip, so a developer's own keyring is never touched.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/platform/keychain.h"
#include "core/store/settings.h"
#include "core/text/atomic_file.h"
#include "tests/support/isolated_environment.h"
#include "tests/support/temp_folder.h"

namespace orvane {
namespace {

using Keychain::Account;
using Keychain::ReadResult;

bool keyringTestsEnabled() {
  const char* flag = std::getenv("ORVANE_TEST_KEYRING");
  return flag && std::string(flag) == "1";
}

std::string run(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    ::pclose(pipe);
  }
  return output;
}

std::string secretService(const std::string& method, const std::string& arguments) {
  return run(
      "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets --method "
      "org.freedesktop.Secret.Service." +
      method + " " + arguments + " 2>&1");
}

// How many items the service holds for an account, locked or not.
int itemCount(Account account) {
  const std::string found =
      secretService("SearchItems", "\"{'service': 'local.orvane.orvane', 'account': '" +
                                       std::string(Keychain::accountName(account)) + "'}\"");
  int count = 0;
  for (std::size_t at = found.find("/collection/"); at != std::string::npos;
       at = found.find("/collection/", at + 1))
    ++count;
  return count;
}

class SecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keyringTestsEnabled())
      GTEST_SKIP() << "needs ORVANE_TEST_KEYRING=1 and a headless keyring (scripts/test)";
    ::unsetenv("ORVANE_NO_KEYCHAIN");
    ::unsetenv("TESSARY_NO_KEYCHAIN");
    Keychain::setBackend(nullptr);
    ASSERT_TRUE(Keychain::canStore());
    ASSERT_TRUE(Keychain::write(Account::openAIKey, ""));
    ASSERT_TRUE(Keychain::write(Account::pdfPasswords, ""));
  }
};

TEST_F(SecretServiceTest, StoreReplaceAndDelete) {
  EXPECT_EQ(Keychain::read(Account::openAIKey), ReadResult::missing());
  EXPECT_EQ(Keychain::describe(Account::openAIKey), "not set");

  ASSERT_TRUE(Keychain::write(Account::openAIKey, "sk-first"));
  EXPECT_EQ(Keychain::read(Account::openAIKey), ReadResult::found("sk-first"));
  ASSERT_TRUE(Keychain::write(Account::openAIKey, "sk-second ✓"));
  EXPECT_EQ(Keychain::read(Account::openAIKey), ReadResult::found("sk-second ✓"));
  EXPECT_EQ(itemCount(Account::openAIKey), 1);  // replaced in place, not added beside
  EXPECT_EQ(Keychain::describe(Account::openAIKey), "kept in your keyring");

  // The two accounts are separate items.
  ASSERT_TRUE(Keychain::write(Account::pdfPasswords, R"(["a","b"])"));
  EXPECT_EQ(Keychain::read(Account::pdfPasswords), ReadResult::found(R"(["a","b"])"));
  EXPECT_EQ(Keychain::read(Account::openAIKey), ReadResult::found("sk-second ✓"));

  ASSERT_TRUE(Keychain::write(Account::openAIKey, ""));
  EXPECT_EQ(Keychain::read(Account::openAIKey), ReadResult::missing());
  EXPECT_EQ(itemCount(Account::openAIKey), 0);
  EXPECT_TRUE(Keychain::write(Account::openAIKey, ""));  // nothing left to delete
  EXPECT_EQ(Keychain::read(Account::pdfPasswords), ReadResult::found(R"(["a","b"])"));
}

TEST_F(SecretServiceTest, OptOutLeavesTheKeyringAlone) {
  ASSERT_TRUE(Keychain::write(Account::openAIKey, "sk-kept"));
  ::setenv("TESSARY_NO_KEYCHAIN", "", 1);
  EXPECT_FALSE(Keychain::canStore());
  EXPECT_FALSE(Keychain::write(Account::openAIKey, ""));
  ::unsetenv("TESSARY_NO_KEYCHAIN");
  EXPECT_EQ(Keychain::read(Account::openAIKey), ReadResult::found("sk-kept"));
}

TEST_F(SecretServiceTest, SettingsMoveTheirSecretsIntoTheKeyring) {
  fixtures::TempFolder temp;
  const std::map<std::string, std::string> noVariables;
  const Environment env = fixtures::isolatedEnvironment(temp, noVariables);
  const auto file = Settings::fileURL(env);
  text::writeFileAtomically(file,
                            R"({"openai_api_key": "sk-file", "pdf_passwords": ["p1"], "concurrency": 2})");

  Settings settings = Settings::load(env);
  EXPECT_EQ(settings.openaiAPIKey, "sk-file");
  EXPECT_EQ(settings.concurrency, 2);
  EXPECT_EQ(Keychain::read(Account::openAIKey), ReadResult::found("sk-file"));
  EXPECT_EQ(Keychain::read(Account::pdfPasswords), ReadResult::found(R"(["p1"])"));
  EXPECT_EQ(text::readFile(file)->find("sk-file"), std::string::npos);

  settings.openaiAPIKey = "sk-changed";
  settings.pdfPasswords.clear();
  settings.save(env);
  EXPECT_EQ(Keychain::read(Account::openAIKey), ReadResult::found("sk-changed"));
  EXPECT_EQ(Keychain::read(Account::pdfPasswords), ReadResult::missing());
  EXPECT_EQ(itemCount(Account::openAIKey), 1);
  const Settings again = Settings::load(env);
  EXPECT_EQ(again.openaiAPIKey, "sk-changed");
  EXPECT_FALSE(again.keychainBlocked);
}

// Locking cannot be undone without a prompt, so the locked case runs in a bus and keyring of
// its own (a second run of this program), leaving the shared test keyring unlocked for others.
TEST_F(SecretServiceTest, LockedKeyringInAPrivateSession) {
  fixtures::TempFolder temp;
  const auto script = temp.writeFile("private-keyring.sh", R"(
export XDG_DATA_HOME="$2" XDG_RUNTIME_DIR="$2" ORVANE_TEST_PRIVATE_KEYRING=1
head -c 18 /dev/urandom | base64 | tr -d '\n' |
  gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
exec "$1" --gtest_filter='LockedKeyring.*'
)");
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string output = run("dbus-run-session -- bash '" + script.string() + "' '" + self + "' '" +
                                 temp.makeFolder("keyring").string() + "' 2>&1; echo \"exit $?\"");
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  EXPECT_NE(output.find("exit 0"), std::string::npos) << output;
}

TEST(LockedKeyring, NeverPromptsAndKeepsTheSecret) {
  if (!std::getenv("ORVANE_TEST_PRIVATE_KEYRING"))
    GTEST_SKIP() << "runs inside LockedKeyringInAPrivateSession";
  Keychain::setBackend(nullptr);
  ASSERT_TRUE(Keychain::write(Account::openAIKey, "sk-locked"));
  const std::string alias = secretService("ReadAlias", "default");
  const std::size_t start = alias.find('\'');
  ASSERT_NE(start, std::string::npos) << alias;
  const std::string collection = alias.substr(start + 1, alias.find('\'', start + 1) - start - 1);
  secretService("Lock", "\"['" + collection + "']\"");
  Keychain::clearCache();

  EXPECT_TRUE(Keychain::canStore());  // a locked keyring is still a keyring
  EXPECT_EQ(Keychain::read(Account::openAIKey), ReadResult::needsApproval());
  EXPECT_EQ(Keychain::describe(Account::openAIKey), "in your keyring, but the keyring is locked");
  EXPECT_FALSE(Keychain::write(Account::openAIKey, "sk-other"));
  EXPECT_FALSE(Keychain::write(Account::openAIKey, ""));
  EXPECT_EQ(itemCount(Account::openAIKey), 1);  // neither replaced nor deleted
}

}  // namespace
}  // namespace orvane
