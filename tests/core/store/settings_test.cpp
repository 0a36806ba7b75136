/*
 * Checks how settings travel between a JSON file and a keyring: what loading takes from either,
 * where saving puts the secrets, and what stays untouched when the keyring is blocked, refuses a
 * write or is switched off. The fixture gives each test its own folder, fake keyring and
 * variables. A typical test prepares the file or the fake's items, loads, changes the object,
 * saves, then compares the file with the fake's items and call counters. Keyring reads are cached,
 * so a test that changes the fake between two loads clears the cache first.
 */
#include "core/store/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/platform/keychain.h"
#include "core/text/atomic_file.h"
#include "tests/support/fake_keychain.h"
#include "tests/support/isolated_environment.h"
#include "tests/support/temp_folder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using Keychain::Account;
using Keychain::ReadResult;
using nlohmann::json;

// Members are built in declaration order, and env is made from temp and variables, so it has to
// come after both. Variables that a test body sets later still reach env.
class SettingsTest : public ::testing::Test {
 protected:
  fs::path file() const { return Settings::fileURL(env); }
  void writeFile(const std::string& text) const { text::writeFileAtomically(file(), text, 0600); }
  json fileContent() const { return json::parse(*text::readFile(file())); }
  Settings load() const { return Settings::load(env); }

  fixtures::TempFolder temp;
  fixtures::FakeKeychainScope fake;
  std::map<std::string, std::string> variables;
  Environment env = fixtures::isolatedEnvironment(temp, variables);
};

TEST_F(SettingsTest, DefaultsAndTheKeyringsSecrets) {
  const Settings defaults = load();
  EXPECT_FALSE(defaults.openaiAPIKey.has_value());
  EXPECT_EQ(defaults.ocrModel, "gpt-6.2-astra");
  EXPECT_EQ(defaults.extractionModel, "gpt-6.2-astra");
  EXPECT_EQ(defaults.concurrency, 4);
  EXPECT_EQ(defaults.chatModel, "gpt-6.2-sol");
  EXPECT_EQ(defaults.chatEffort, "low");
  EXPECT_EQ(defaults.realtimeModel, "gpt-realtime-2.1");
  EXPECT_EQ(defaults.realtimeVoice, "marin");
  EXPECT_EQ(defaults.transcriptionModel, "gpt-4o-mini-transcribe");
  EXPECT_FALSE(defaults.pushToTalk);
  EXPECT_TRUE(defaults.saveChats);
  EXPECT_FALSE(defaults.keychainBlocked);
  EXPECT_FALSE(fs::exists(file()));  // loading alone writes nothing

  fake->items[Account::openAIKey] = " sk-stored ";
  fake->items[Account::pdfPasswords] = R"(["a","b"])";
  // The first load already looked for both items and found none; without this the second could
  // answer from those cached reads.
  Keychain::clearCache();
  const Settings withSecrets = load();
  EXPECT_EQ(withSecrets.openaiAPIKey, " sk-stored ");  // untrimmed, as stored
  EXPECT_EQ(withSecrets.pdfPasswords, (std::vector<std::string>{"a", "b"}));
}

TEST_F(SettingsTest, DecodingTheFile) {
  // Expected outcome of loading one text. A refused file gives defaults throughout, so keptAside
  // goes with concurrency 4 and pushToTalk false.
  struct Case {
    const char* text;
    std::int64_t concurrency;
    bool pushToTalk;
    bool keptAside;
  };
  // Both spellings, pushToTalk and push_to_talk, are read. A null counts as absent: the third case
  // gets the default 4 yet still takes push_to_talk. A value of the wrong type refuses the whole
  // file, so the fourth case, with concurrency as a string, loses its valid push_to_talk too.
  const Case cases[] = {
      {R"({"concurrency": 2})", 2, false, false},
      {R"({"concurrency": 2, "pushToTalk": true})", 2, true, false},
      {R"({"concurrency": null, "push_to_talk": true, "unknown": 1})", 4, true, false},
      {R"({"concurrency": "2", "push_to_talk": true})", 4, false, true},
      {R"({"push_to_talk": 1})", 4, false, true},
      {R"({"pdf_passwords": ["a", 2]})", 4, false, true},
      {"not json", 4, false, true},
  };
  for (const Case& c : cases) {
    // A copy left by an earlier case would spoil the existence check below.
    fs::remove(file().string() + ".bad");
    writeFile(c.text);
    const Settings settings = load();
    EXPECT_EQ(settings.concurrency, c.concurrency) << c.text;
    EXPECT_EQ(settings.pushToTalk, c.pushToTalk) << c.text;
    EXPECT_EQ(settings.chatModel, "gpt-6.2-sol") << c.text;
    EXPECT_EQ(fs::exists(file().string() + ".bad"), c.keptAside) << c.text;
    if (c.keptAside) {
      EXPECT_EQ(text::readFile(file().string() + ".bad"), c.text);
    }
  }
}

TEST_F(SettingsTest, SecretsOfAnOlderFileMoveToTheKeyring) {
  // The merged list keeps the keyring's order and appends what only the file has. From a, c and
  // the file's b, a, b comes a, c, b: a is already there and the second b repeats the first.
  fake->items[Account::pdfPasswords] = R"(["a","c"])";
  writeFile(R"({"openai_api_key": " sk-file\n", "pdf_passwords": ["b", "a", "b"], "concurrency": 3})");
  const Settings settings = load();
  EXPECT_EQ(fake->stored(Account::openAIKey), "sk-file");
  EXPECT_EQ(fake->stored(Account::pdfPasswords), R"(["a","c","b"])");
  EXPECT_EQ(fake->labels[Account::openAIKey], "Orvane: OpenAI API key");
  // Load itself rewrites the file once the keyring holds the secrets; no save was called. Other
  // values, such as concurrency, survive the rewrite.
  const json content = fileContent();
  EXPECT_FALSE(content.contains("openai_api_key"));
  EXPECT_FALSE(content.contains("pdf_passwords"));
  EXPECT_EQ(content["concurrency"], 3);
  EXPECT_EQ(settings.openaiAPIKey, "sk-file");
  EXPECT_EQ(settings.pdfPasswords, (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_FALSE(settings.keychainBlocked);
}

TEST_F(SettingsTest, BlockedKeyringMovesNothing) {
  const std::string original = R"({"openai_api_key": "sk-file", "pdf_passwords": ["p"]})";
  // One blocked account, whichever it is, holds back both secrets. Moving just the readable one
  // would already change the file.
  for (const Account blocked : {Account::openAIKey, Account::pdfPasswords}) {
    Keychain::clearCache();
    fake->items.clear();
    fake->forcedRead = {{blocked, ReadResult::needsApproval()}};
    writeFile(original);
    const Settings settings = load();
    EXPECT_EQ(*text::readFile(file()), original);  // the file keeps both secrets
    EXPECT_TRUE(settings.keychainBlocked);
    EXPECT_EQ(settings.openaiAPIKey, "sk-file");
    EXPECT_EQ(settings.pdfPasswords, std::vector<std::string>{"p"});
  }
}

// The environment's key is trimmed and used, but a save made for another change must copy it
// neither to the keyring nor to the file.
TEST_F(SettingsTest, KeyFromTheEnvironmentIsNeverStored) {
  variables["OPENAI_API_KEY"] = " sk-env \n";
  Settings settings = load();
  EXPECT_EQ(settings.openaiAPIKey, "sk-env");
  EXPECT_TRUE(settings.hasAPIKey());
  settings.chatEffort = "high";
  settings.save(env);
  EXPECT_FALSE(fake->stored(Account::openAIKey).has_value());
  EXPECT_FALSE(fileContent().contains("openai_api_key"));

  fake->items[Account::openAIKey] = "sk-stored";
  Keychain::clearCache();
  EXPECT_EQ(load().openaiAPIKey, "sk-stored");  // a stored key wins
}

TEST_F(SettingsTest, KeyTrimming) {
  const std::pair<const char*, bool> cases[] = {{"   ", false}, {"\t", false}, {"\n", true}, {" k ", true}};
  for (const auto& [key, has] : cases) {
    Settings settings;
    settings.openaiAPIKey = key;
    EXPECT_EQ(settings.hasAPIKey(), has) << key;
  }
  // Saving trims line ends as well, so the same "\n" that hasAPIKey counts as a key above becomes
  // empty here.
  Settings lineEnds = load();
  lineEnds.openaiAPIKey = "\n";
  lineEnds.save(env);
  EXPECT_EQ(fake->stores, 0);  // only line ends: nothing to store
}

TEST_F(SettingsTest, SavingWritesTheKeyringOnceAndTheFilePrivately) {
  Settings settings = load();
  settings.openaiAPIKey = " sk-new ";
  settings.pdfPasswords = {"x", "y"};
  // The first save makes one store for the key and one for the list. The repeat adds none: the key
  // is compared after trimming, so " sk-new " matches the stored "sk-new".
  settings.save(env);
  settings.save(env);
  EXPECT_EQ(fake->stored(Account::openAIKey), "sk-new");
  EXPECT_EQ(fake->stored(Account::pdfPasswords), R"(["x","y"])");
  EXPECT_EQ(fake->stores, 2);  // the second save found the same values

  const json content = fileContent();
  // nlohmann::json iterates an object by sorted key, so the expected list is alphabetical. A
  // secret written to the file would appear as an extra name.
  std::vector<std::string> keys;
  for (const auto& item : content.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"chat_effort", "chat_model", "concurrency", "extraction_model",
                                            "ocr_model", "push_to_talk", "realtime_model", "realtime_voice",
                                            "save_chats", "transcription_model"}));
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  Settings emptied = load();
  emptied.pdfPasswords.clear();
  emptied.save(env);
  EXPECT_FALSE(fake->stored(Account::pdfPasswords).has_value());
}

TEST_F(SettingsTest, UnknownKeysAreDroppedAtTheNextSave) {
  writeFile(R"({"concurrency": 6, "future_option": true})");
  load().save(env);
  EXPECT_FALSE(fileContent().contains("future_option"));
  EXPECT_EQ(fileContent()["concurrency"], 6);
}

TEST_F(SettingsTest, OptedOutSecretsStayInTheFile) {
  // With this variable set, load and save work on the file alone: the stored sk-keyring is neither
  // read nor changed.
  variables["ORVANE_NO_KEYCHAIN"] = "";
  fake->items[Account::openAIKey] = "sk-keyring";
  Settings settings = load();
  EXPECT_FALSE(settings.openaiAPIKey.has_value());  // the keyring is not consulted
  settings.save(env);
  EXPECT_EQ(fileContent()["pdf_passwords"], json::array());
  EXPECT_FALSE(fileContent().contains("openai_api_key"));

  settings.openaiAPIKey = "sk-file";
  settings.pdfPasswords = {"p"};
  settings.save(env);
  EXPECT_EQ(fileContent()["openai_api_key"], "sk-file");
  EXPECT_EQ(fileContent()["pdf_passwords"], json::array({"p"}));
  EXPECT_EQ(load().openaiAPIKey, "sk-file");
  EXPECT_EQ(fake->stores + fake->removes, 0);
  EXPECT_EQ(fake->stored(Account::openAIKey), "sk-keyring");
}

TEST_F(SettingsTest, UnreadableSecretIsNotDeletedBySavingOtherChanges) {
  fake->items[Account::openAIKey] = "sk-stored";
  fake->items[Account::pdfPasswords] = R"(["a"])";
  // Both results leave their field empty, so the object looks as if the user had cleared the
  // secrets. Save has to tell the two situations apart.
  fake->forcedRead = {{Account::openAIKey, ReadResult::failed(3)},
                      {Account::pdfPasswords, ReadResult::needsApproval()}};
  Settings settings = load();
  EXPECT_TRUE(settings.keychainBlocked);
  EXPECT_FALSE(settings.openaiAPIKey.has_value());
  EXPECT_TRUE(settings.pdfPasswords.empty());

  fake->forcedRead.clear();  // the keyring answers again by the time the user saves
  // If save took an empty field to mean delete, it would now erase both items, because the keyring
  // is readable again.
  settings.concurrency = 8;
  settings.save(env);
  EXPECT_EQ(fake->stored(Account::openAIKey), "sk-stored");
  EXPECT_EQ(fake->stored(Account::pdfPasswords), R"(["a"])");
  EXPECT_EQ(fake->stores + fake->removes, 0);
  EXPECT_EQ(fileContent()["concurrency"], 8);
}

// Clearing the key or the list is a delete, tried only over an item that reads as found: one the
// keyring will not show now may still hold the secret, and asking would prompt.
TEST_F(SettingsTest, ClearingSecretsWhileTheKeyringIsBlockedDeletesNothing) {
  fake->items[Account::openAIKey] = "sk-stored";
  fake->items[Account::pdfPasswords] = R"(["a"])";
  Settings settings = load();
  ASSERT_EQ(settings.openaiAPIKey, "sk-stored");
  ASSERT_EQ(settings.pdfPasswords, std::vector<std::string>{"a"});
  settings.openaiAPIKey.reset();
  settings.pdfPasswords.clear();

  for (const ReadResult& blocked : {ReadResult::failed(3), ReadResult::needsApproval()}) {
    fake->forcedRead = {{Account::openAIKey, blocked}, {Account::pdfPasswords, blocked}};
    // Save must meet the blocked result here, not the successful reads that load left in the
    // cache.
    Keychain::clearCache();
    settings.save(env);
    EXPECT_EQ(fake->removes, 0);
    EXPECT_EQ(fake->stored(Account::openAIKey), "sk-stored");
    EXPECT_EQ(fake->stored(Account::pdfPasswords), R"(["a"])");
  }

  fake->forcedRead.clear();
  Keychain::clearCache();
  // The same object still carries both clearings, since the blocked saves neither threw nor
  // dropped them. Now that the items read as found, one remove per account goes through.
  settings.save(env);
  EXPECT_EQ(fake->removes, 2);
  EXPECT_FALSE(fake->stored(Account::openAIKey).has_value());
  EXPECT_FALSE(fake->stored(Account::pdfPasswords).has_value());
}

TEST_F(SettingsTest, ChangesToAnUnreadableSecretApplyToWhatIsStored) {
  fake->items[Account::openAIKey] = "sk-stored";
  fake->items[Account::pdfPasswords] = R"(["a"])";
  fake->forcedRead = {{Account::openAIKey, ReadResult::needsApproval()},
                      {Account::pdfPasswords, ReadResult::needsApproval()}};
  Settings settings = load();
  // The list came up empty only because it could not be read, so pushing an entry means adding it
  // to whatever is stored, not replacing the stored list.
  settings.openaiAPIKey = "sk-typed";
  settings.pdfPasswords.push_back("new");

  // Still unreadable: the changed list is refused rather than written over the stored one.
  EXPECT_THROW(
      try { settings.save(env); } catch (const SettingsError& e) {
        EXPECT_EQ(e.kind(), SettingsError::Kind::keychainWriteFailed);
        EXPECT_STREQ(
            e.what(),
            "Could not save the saved PDF passwords in your keyring. Re-enter the secret, or unlock your "
            "keyring and try again.");
        // Rethrown so that EXPECT_THROW still sees the exception after its kind and message were
        // checked.
        throw;
      },
      SettingsError);
  EXPECT_EQ(fake->stored(Account::pdfPasswords), R"(["a"])");

  fake->forcedRead.clear();
  Keychain::clearCache();
  settings.save(env);
  EXPECT_EQ(fake->stored(Account::openAIKey), "sk-typed");  // the user's new key replaces the old
  EXPECT_EQ(fake->stored(Account::pdfPasswords), R"(["a","new"])");
}

// Save must write the keyring before the file. In the other order the file would already hold 9
// when the refused key raises the error.
TEST_F(SettingsTest, RefusedKeyringWriteLeavesTheFileAlone) {
  writeFile(R"({"concurrency": 2})");
  Settings settings = load();
  settings.concurrency = 9;
  settings.openaiAPIKey = "sk-new";
  fake->refuseWrites = true;
  try {
    settings.save(env);
    FAIL() << "save should fail";
  } catch (const SettingsError& e) {
    EXPECT_EQ(e.kind(), SettingsError::Kind::keychainWriteFailed);
    EXPECT_NE(std::string(e.what()).find("the OpenAI API key"), std::string::npos);
  }
  EXPECT_EQ(fileContent()["concurrency"], 2);
}

TEST_F(SettingsTest, FailedFileWriteLeavesNoTemporaryFile) {
  fs::create_directories(file() / "occupied");  // a folder where the file should go
  Settings settings = load();
  try {
    settings.save(env);
    FAIL() << "save should fail";
  } catch (const SettingsError& e) {
    EXPECT_EQ(e.kind(), SettingsError::Kind::fileWriteFailed);
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(std::string(e.what()).rfind("Could not write settings file: ", 0), 0u) << e.what();
  }
  // The listing is not recursive, so the one expected name is the folder in the file's place. A
  // leftover temporary file would add another.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(file().parent_path()))
    left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"settings.json"});
}

}  // namespace
}  // namespace orvane
