/*
 * Keeps one process-wide list of secrets and blanks them out of texts. rememberSecret adds to the
 * list and withoutSecrets reads it, both under the same mutex. A second pass over words starting
 * with "sk-" needs no list, so it runs after the lock is released.
 */
#include "core/text/secrets.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/text/strings.h"

namespace orvane::text {

namespace {

constexpr std::string_view kRedacted = "[redacted]";
constexpr std::size_t kShortestSecret = 8;

struct Remembered {
  std::mutex lock;
  std::vector<std::string> secrets;
};

// The object is never destroyed, so a call made while static objects are torn down still finds a
// live mutex.
Remembered& remembered() {
  static Remembered* kept = new Remembered();  // used until the process ends
  return *kept;
}

bool isTokenCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

void rememberSecret(std::string_view secret) {
  if (secret.size() < kShortestSecret) return;
  Remembered& kept = remembered();
  std::lock_guard guard(kept.lock);
  if (std::find(kept.secrets.begin(), kept.secrets.end(), secret) == kept.secrets.end())
    kept.secrets.emplace_back(secret);
}

std::string withoutSecrets(std::string_view text) {
  std::string out(text);
  {
    Remembered& kept = remembered();
    std::lock_guard guard(kept.lock);
    for (const std::string& secret : kept.secrets)
      if (out.find(secret) != std::string::npos) out = replaceAll(out, secret, kRedacted);
  }
  // "sk-" that starts a word and runs on for at least as many token characters as a short key.
  std::string cleaned;
  std::size_t i = 0;
  while (i < out.size()) {
    // The "sk-" inside "task-list-items" follows a token character, so that word is left alone.
    const bool startsWord = i == 0 || !isTokenCharacter(out[i - 1]);
    if (startsWord && std::string_view(out).substr(i).starts_with("sk-")) {
      std::size_t end = i + 3;
      while (end < out.size() && isTokenCharacter(out[end])) ++end;
      // The length includes "sk-" itself: "sk-abcde" is replaced, "sk-abcd" stays.
      if (end - i >= kShortestSecret) {
        cleaned += kRedacted;
        i = end;
        continue;
      }
    }
    cleaned += out[i++];
  }
  return cleaned;
}

}  // namespace orvane::text
