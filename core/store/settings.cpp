#include "core/store/settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <system_error>

#include "core/platform/keychain.h"
#include "core/store/json_convention.h"
#include "core/text/atomic_file.h"
#include "core/text/folding.h"

namespace orvane {

namespace fs = std::filesystem;
using Keychain::Account;
using Keychain::ReadResult;

namespace {

constexpr std::string_view kKeyLabel = "the OpenAI API key";
constexpr std::string_view kPasswordsLabel = "the saved PDF passwords";

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The keyring's text of the password list; anything but a JSON list of texts is no passwords.
std::vector<std::string> passwordsFrom(std::string_view text) {
  const nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  std::vector<std::string> list;
  if (!value.is_array()) return list;
  for (const auto& item : value) {
    if (!item.is_string()) return {};
    list.push_back(item.get<std::string>());
  }
  return list;
}

// Compact JSON for the keyring; `fallback` when the list cannot be encoded.
std::string passwordsText(const std::vector<std::string>& list, std::string_view fallback) {
  try {
    return JSONConvention::encodeCompact(nlohmann::json(list));
  } catch (const JSONEncodeError&) {
    return std::string(fallback);
  }
}

// Writes one account unless the keyring already holds exactly the value, or the value is empty
// and nothing readable is stored. Throws when the keyring refuses.
void updateAccount(Account account, const std::string& value, std::string_view label) {
  const ReadResult current = Keychain::read(account);
  if (current.isFound() && current.value == value) return;
  if (value.empty() && !current.isFound()) return;
  if (!Keychain::write(account, value)) throw SettingsError::keychainWriteFailed(label);
}

// True when the account now holds exactly the text (read fresh: the write dropped the cache).
bool writeAndVerify(Account account, const std::string& text) {
  return Keychain::write(account, text) && Keychain::read(account) == ReadResult::found(text);
}

// Moves secrets a settings file still holds into the keyring; the file is rewritten without
// them only when every one of them was stored and read back.
void moveSecretsToKeychain(const Settings& fromFile, const std::function<void()>& rewriteFile) {
  const std::string key(text::trimAsciiWhiteSpace(fromFile.openaiAPIKey.value_or("")));
  if (key.empty() && fromFile.pdfPasswords.empty()) return;
  if (!key.empty()) {
    const ReadResult stored = Keychain::read(Account::openAIKey);
    if (!stored.isKnown() || !writeAndVerify(Account::openAIKey, key)) return;
  }
  if (!fromFile.pdfPasswords.empty()) {
    const ReadResult stored = Keychain::read(Account::pdfPasswords);
    if (!stored.isKnown()) return;
    std::vector<std::string> merged = fromFile.pdfPasswords;
    if (stored.isFound()) {
      merged = passwordsFrom(stored.value);
      for (const std::string& password : fromFile.pdfPasswords)
        if (!contains(merged, password)) merged.push_back(password);
    }
    if (!writeAndVerify(Account::pdfPasswords, passwordsText(merged, "[]"))) return;
  }
  rewriteFile();
}

// The system's text for the failure of an atomic write, without the path the helper puts first.
std::string systemMessage(const Error& error, const fs::path& path) {
  const std::string text = error.what();
  const std::string prefix = "Could not write " + path.string() + ": ";
  return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
}

}  // namespace

SettingsError SettingsError::keychainWriteFailed(std::string_view what) {
  return SettingsError(Kind::keychainWriteFailed,
                       "Could not save " + std::string(what) +
                           " in your keyring. Re-enter the secret, or unlock your keyring and try again.");
}

SettingsError SettingsError::fileWriteFailed(std::string_view message) {
  return SettingsError(Kind::fileWriteFailed, "Could not write settings file: " + std::string(message));
}

bool Settings::hasAPIKey() const {
  return !text::trimAny(openaiAPIKey.value_or(""), " \t").empty();
}

std::optional<std::string> Settings::persistedAPIKey() const {
  const std::string key(text::trimAsciiWhiteSpace(openaiAPIKey.value_or("")));
  if (key.empty() || (envAPIKey_ && key == *envAPIKey_)) return std::nullopt;
  return key;
}

Settings Settings::fromJSON(const nlohmann::json& value, const std::string& where) {
  const JSONConvention::Reader r(value, where.empty() ? "settings" : where);
  Settings s;
  s.openaiAPIKey = r.optionalText("openaiApiKey");
  s.ocrModel = r.optionalText("ocrModel").value_or(s.ocrModel);
  s.extractionModel = r.optionalText("extractionModel").value_or(s.extractionModel);
  s.pdfPasswords = r.optionalTexts("pdfPasswords").value_or(s.pdfPasswords);
  s.concurrency = r.optionalInteger("concurrency").value_or(s.concurrency);
  s.chatModel = r.optionalText("chatModel").value_or(s.chatModel);
  s.chatEffort = r.optionalText("chatEffort").value_or(s.chatEffort);
  s.realtimeModel = r.optionalText("realtimeModel").value_or(s.realtimeModel);
  s.realtimeVoice = r.optionalText("realtimeVoice").value_or(s.realtimeVoice);
  s.transcriptionModel = r.optionalText("transcriptionModel").value_or(s.transcriptionModel);
  s.pushToTalk = r.optionalBoolean("pushToTalk").value_or(s.pushToTalk);
  s.saveChats = r.optionalBoolean("saveChats").value_or(s.saveChats);
  return s;
}

nlohmann::json Settings::toJSON(bool secretsInFile) const {
  JSONConvention::Writer w;
  if (secretsInFile) {
    w.setOptional("openaiApiKey", persistedAPIKey());
    w.set("pdfPasswords", pdfPasswords);
  }
  return w.set("ocrModel", ocrModel)
      .set("extractionModel", extractionModel)
      .set("concurrency", concurrency)
      .set("chatModel", chatModel)
      .set("chatEffort", chatEffort)
      .set("realtimeModel", realtimeModel)
      .set("realtimeVoice", realtimeVoice)
      .set("transcriptionModel", transcriptionModel)
      .set("pushToTalk", pushToTalk)
      .set("saveChats", saveChats)
      .done();
}

fs::path Settings::fileURL(const Environment& env) {
  return LibraryPaths::supportDir(env) / "settings.json";
}

Settings Settings::load(const Environment& env) {
  const fs::path file = fileURL(env);
  Settings settings;
  std::error_code ec;
  if (const auto text = text::readFile(file)) {
    try {
      settings = JSONConvention::decode<Settings>(*text);
    } catch (const JSONDecodeError&) {
      // Keep the unreadable file (and any secret in it) before a save writes defaults over it.
      fs::rename(file, fs::path(file.string() + ".bad"), ec);
      settings = Settings();
    }
  }

  if (Keychain::canStore(env.variable)) {
    moveSecretsToKeychain(settings, [&] {
      try {
        settings.writeFile(false, env);
      } catch (const Error&) {
        // The secrets are safe in the keyring; the file is cleaned at a later load.
      }
    });
    const ReadResult key = Keychain::read(Account::openAIKey);
    if (key.isFound()) settings.openaiAPIKey = key.value;
    settings.keyKnown_ = key.isKnown();
    const ReadResult passwords = Keychain::read(Account::pdfPasswords);
    if (passwords.isFound()) settings.pdfPasswords = passwordsFrom(passwords.value);
    settings.passwordsKnown_ = passwords.isKnown();
    settings.keychainBlocked = !key.isKnown() || !passwords.isKnown();
  }

  if (const auto fromEnvironment = env.get("OPENAI_API_KEY")) {
    const std::string key(text::trimAsciiWhiteSpace(*fromEnvironment));
    if (!key.empty() && text::trimAsciiWhiteSpace(settings.openaiAPIKey.value_or("")).empty()) {
      settings.openaiAPIKey = key;
      settings.envAPIKey_ = key;
    }
  }
  settings.loadedKey_ = settings.openaiAPIKey;
  settings.loadedPasswords_ = settings.pdfPasswords;
  return settings;
}

void Settings::saveKey() const {
  // A key that could not be read at load and that the user did not touch stays as stored.
  if (!keyKnown_ && openaiAPIKey == loadedKey_) return;
  updateAccount(Account::openAIKey, persistedAPIKey().value_or(""), kKeyLabel);
}

void Settings::savePasswords() const {
  if (passwordsKnown_) {
    updateAccount(Account::pdfPasswords, pdfPasswords.empty() ? "" : passwordsText(pdfPasswords, ""),
                  kPasswordsLabel);
    return;
  }
  if (pdfPasswords == loadedPasswords_) return;
  // The user changed a list whose stored version was not readable at load: apply the change
  // to what is stored now instead of replacing it, and refuse while it still cannot be read.
  const ReadResult stored = Keychain::read(Account::pdfPasswords);
  if (!stored.isKnown()) throw SettingsError::keychainWriteFailed(kPasswordsLabel);
  std::vector<std::string> merged;
  for (const std::string& password :
       stored.isFound() ? passwordsFrom(stored.value) : std::vector<std::string>{}) {
    const bool removedByUser = contains(loadedPasswords_, password) && !contains(pdfPasswords, password);
    if (!removedByUser && !contains(merged, password)) merged.push_back(password);
  }
  for (const std::string& password : pdfPasswords)
    if (!contains(merged, password)) merged.push_back(password);
  updateAccount(Account::pdfPasswords, merged.empty() ? "" : passwordsText(merged, ""), kPasswordsLabel);
}

void Settings::save(const Environment& env) const {
  const bool keyring = Keychain::canStore(env.variable);
  if (keyring) {
    saveKey();
    savePasswords();
  }
  writeFile(!keyring, env);
}

void Settings::writeFile(bool secretsInFile, const Environment& env) const {
  const fs::path folder = LibraryPaths::supportDir(env);
  std::error_code ec;
  text::createPrivateFolders(folder, ec);
  if (ec) throw SettingsError::fileWriteFailed(ec.message());
  ::chmod(folder.c_str(), 0700);
  const std::string text = JSONConvention::encodePretty(toJSON(secretsInFile));
  const fs::path file = folder / "settings.json";
  try {
    text::writeFileAtomically(file, text, 0600);
  } catch (const Error& error) {
    throw SettingsError::fileWriteFailed(systemMessage(error, file));
  }
}

}  // namespace orvane
