#pragma once

// The user's settings: a plain value each user loads for itself and saves back. The file is
// settings.json in the support folder (mode 0600); the API key and the PDF passwords live in the
// keyring whenever it can store them, and in the file only when it cannot.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/store/library_paths.h"

namespace orvane {

class SettingsError : public Error {
 public:
  enum class Kind { keychainWriteFailed, fileWriteFailed };

  // `what` is "the OpenAI API key" or "the saved PDF passwords".
  static SettingsError keychainWriteFailed(std::string_view what);
  // `message` is the system's text for the error.
  static SettingsError fileWriteFailed(std::string_view message);

  Kind kind() const { return kind_; }

 private:
  SettingsError(Kind kind, const std::string& text) : Error(text), kind_(kind) {}
  Kind kind_;
};

struct Settings {
  static constexpr std::string_view defaultModel = "gpt-6.2-astra";
  static constexpr std::string_view defaultChatModel = "gpt-6.2-sol";
  static constexpr std::string_view defaultRealtimeModel = "gpt-realtime-2.1";
  static constexpr std::string_view realtimeModels[] = {"gpt-realtime-2.1", "gpt-realtime-2.1-mini",
                                                        "gpt-realtime", "gpt-realtime-mini"};
  static constexpr std::string_view realtimeVoices[] = {"marin", "cedar", "alloy", "ash",     "ballad",
                                                        "coral", "echo",  "sage",  "shimmer", "verse"};
  static constexpr std::string_view transcriptionModels[] = {"gpt-4o-mini-transcribe", "gpt-4o-transcribe",
                                                             "gpt-live-transcribe"};

  std::optional<std::string> openaiAPIKey;
  std::string ocrModel{defaultModel};
  std::string extractionModel{defaultModel};
  std::vector<std::string> pdfPasswords;
  std::int64_t concurrency = 4;
  std::string chatModel{defaultChatModel};
  std::string chatEffort = "low";
  std::string realtimeModel{defaultRealtimeModel};
  std::string realtimeVoice = "marin";
  std::string transcriptionModel = "gpt-4o-mini-transcribe";
  bool pushToTalk = false;
  bool saveChats = true;
  // Set by load() when a secret is in the keyring but could not be read (locked or failed).
  bool keychainBlocked = false;

  // The settings file, the keyring's secrets and OPENAI_API_KEY; never fails. Moves secrets an
  // older file still holds into the keyring, and keeps an undecodable file aside as
  // "settings.json.bad" so what it held is not overwritten.
  static Settings load(const Environment& env = Environment::process());

  // Secrets to the keyring (when it can store), the rest to the file. Throws SettingsError.
  // A secret whose keyring read failed at load is left alone unless the user changed it.
  void save(const Environment& env = Environment::process()) const;

  // A key that is not empty after trimming spaces and tabs.
  bool hasAPIKey() const;

  static Settings fromJSON(const nlohmann::json& value, const std::string& where = {});
  // The file's content; the two secrets only when `secretsInFile`.
  nlohmann::json toJSON(bool secretsInFile) const;

  static std::filesystem::path fileURL(const Environment& env = Environment::process());

 private:
  std::optional<std::string> persistedAPIKey() const;
  void writeFile(bool secretsInFile, const Environment& env) const;
  void saveKey() const;
  void savePasswords() const;

  // The key taken from OPENAI_API_KEY, never stored.
  std::optional<std::string> envAPIKey_;
  // What load() learnt of each secret: whether the keyring answered for it, and the value the
  // user was shown, so an untouched secret that could not be read is never written over.
  bool keyKnown_ = false;
  bool passwordsKnown_ = false;
  std::optional<std::string> loadedKey_;
  std::vector<std::string> loadedPasswords_;
};

}  // namespace orvane
