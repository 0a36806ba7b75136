/*
 * Keeps two secrets in the user's keyring through libsecret, with a short-lived read cache in
 * front. The functions that touch the keyring or the cache share one State and hold its mutex
 * while they work, so keyring calls made through them run one at a time. A read answers from a
 * fresh cache entry or else asks the backend; a write first checks that storing is possible, then
 * drops the entry and stores or deletes. The backend has no fields: its operations ask libsecret
 * for the service again, and small holders release GLib objects, lists and errors on early
 * returns.
 */
#include "core/platform/keychain.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "core/text/utf8.h"

namespace orvane::Keychain {

namespace {

// ---- Secret Service ----

// Items carry the service and the account; items written under another schema name (by the
// command-line tool, say) are still found.
const SecretSchema* schema() {
  static const SecretSchema value = {"local.orvane.orvane.Secret",
                                     SECRET_SCHEMA_DONT_MATCH_NAME,
                                     {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {nullptr, {}}}};
  return &value;
}

struct GErrorHolder {
  GError* error = nullptr;
  ~GErrorHolder() {
    if (error) g_error_free(error);
  }
  // With no error set the code is -1, so a call that returned nothing and gave no reason still
  // yields a status.
  std::int32_t code() const { return error ? static_cast<std::int32_t>(error->code) : -1; }
};

template <class T>
struct GObjectRef {
  T* object = nullptr;
  ~GObjectRef() {
    if (object) g_object_unref(object);
  }
};

// The lookup key of one account's item. Reading, storing and removing all build it here, so they
// agree on which item is meant.
struct Attributes {
  GHashTable* table;
  explicit Attributes(Account account) {
    table = secret_attributes_build(schema(), "service", std::string(service).c_str(), "account",
                                    std::string(accountName(account)).c_str(), nullptr);
  }
  ~Attributes() { g_hash_table_unref(table); }
};

struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

class SecretServiceBackend : public Backend {
 public:
  bool reachable() override {
    GErrorHolder error;
    GObjectRef<SecretService> secrets{secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error.error)};
    // GLib wants an error location to be null on entry, hence a fresh holder for the calls below.
    if (!secrets.object || error.error) return false;
    // Loading the collections talks to the service (starting it when the bus can), so a bus
    // without a secret service is not counted as a keyring.
    GErrorHolder loadError;
    if (!secret_service_load_collections_sync(secrets.object, nullptr, &loadError.error)) return false;
    gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(secrets.object));
    const bool running = owner != nullptr;
    g_free(owner);
    if (!running) return false;
    // Without a default keyring nothing could be stored; a locked one still counts (its reads
    // answer "needs approval" and its writes fail without a prompt).
    GErrorHolder aliasError;
    GObjectRef<SecretCollection> collection{secret_collection_for_alias_sync(
        secrets.object, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &aliasError.error)};
    return collection.object != nullptr;
  }

  ReadResult read(Account account) override {
    GErrorHolder error;
    GObjectRef<SecretService> secrets{
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error.error)};
    // Past this check the error is still unset, so the same holder can serve the search.
    if (!secrets.object) return ReadResult::failed(error.code());
    const Attributes attributes(account);
    // No SECRET_SEARCH_UNLOCK: a locked item is reported, never unlocked with a prompt.
    ItemList found{secret_service_search_sync(secrets.object, schema(), attributes.table,
                                              SECRET_SEARCH_LOAD_SECRETS, nullptr, &error.error)};
    if (error.error) return ReadResult::failed(error.code());
    // An empty list without an error means the search worked and found nothing, which is a known
    // state rather than a failure.
    if (!found.items) return ReadResult::missing();
    auto* item = static_cast<SecretItem*>(found.items->data);
    if (secret_item_get_locked(item)) return ReadResult::needsApproval();
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return ReadResult::failed(0);
    gsize length = 0;
    // The bytes belong to the SecretValue, so they are copied into the string before it is
    // released.
    const gchar* bytes = secret_value_get(value, &length);
    std::string text(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    // Status 0 marks failures found here rather than reported by the store: an item without a
    // secret, or one whose bytes are not UTF-8.
    if (!text::isValidUtf8(text)) return ReadResult::failed(0);
    return ReadResult::found(std::move(text));
  }

  bool store(Account account, std::string_view label, std::string_view value) override {
    GErrorHolder error;
    GObjectRef<SecretService> secrets{
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error.error)};
    if (!secrets.object) return false;
    GObjectRef<SecretCollection> collection{secret_collection_for_alias_sync(
        secrets.object, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error.error)};
    // A locked (or missing) default keyring would need a prompt: refuse instead.
    if (!collection.object || error.error || secret_collection_get_locked(collection.object)) return false;
    const Attributes attributes(account);
    // The length is passed along because a string_view need not end in a zero byte.
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    // One replacing call: the old item stays intact if this fails.
    GObjectRef<SecretItem> item{secret_item_create_sync(collection.object, schema(), attributes.table,
                                                        std::string(label).c_str(), secret,
                                                        SECRET_ITEM_CREATE_REPLACE, nullptr, &error.error)};
    secret_value_unref(secret);
    return item.object && !error.error;
  }

  bool remove(Account account) override {
    GErrorHolder error;
    GObjectRef<SecretService> secrets{secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error.error)};
    if (!secrets.object) return false;
    const Attributes attributes(account);
    // SECRET_SEARCH_ALL because more than one item can match, the schema name being ignored; one
    // left behind would turn up in the next read.
    ItemList found{secret_service_search_sync(secrets.object, schema(), attributes.table, SECRET_SEARCH_ALL,
                                              nullptr, &error.error)};
    if (error.error) return false;
    bool removedAll = true;
    // A locked or undeletable item makes the result false but does not stop the loop, so the
    // others still go. With no items the result stays true.
    for (GList* entry = found.items; entry; entry = entry->next) {
      auto* item = static_cast<SecretItem*>(entry->data);
      if (secret_item_get_locked(item)) {
        removedAll = false;
        continue;
      }
      GErrorHolder deleteError;
      if (!secret_item_delete_sync(item, nullptr, &deleteError.error)) removedAll = false;
    }
    return removedAll;
  }
};

// ---- shared state ----

struct CacheEntry {
  ReadResult result;
  std::chrono::steady_clock::time_point at;
};

struct State {
  std::mutex lock;
  std::shared_ptr<Backend> backend;
  Clock clock;
  std::map<Account, CacheEntry> cache;
};

State& state() {
  static State value;
  return value;
}

// Call with the lock held.
Backend& backend(State& s) {
  // Made on first use, and again after setBackend(nullptr) has emptied the pointer.
  if (!s.backend) s.backend = makeSecretServiceBackend();
  return *s.backend;
}

// Runs with the lock held, so an installed clock must not call back into functions that take it.
std::chrono::steady_clock::time_point now(const State& s) {
  return s.clock ? s.clock() : std::chrono::steady_clock::now();
}

constexpr auto kCacheLifetime = std::chrono::seconds(3);

}  // namespace

std::shared_ptr<Backend> makeSecretServiceBackend() {
  return std::make_shared<SecretServiceBackend>();
}

// These names are stored as item attributes: changing one would leave existing items unfound.
// accountFromName must map the same pairs back.
std::string_view accountName(Account account) {
  return account == Account::openAIKey ? "openai-api-key" : "pdf-passwords";
}

std::optional<Account> accountFromName(std::string_view name) {
  if (name == "openai-api-key") return Account::openAIKey;
  if (name == "pdf-passwords") return Account::pdfPasswords;
  return std::nullopt;
}

std::string_view label(Account account) {
  return account == Account::openAIKey ? "Orvane: OpenAI API key" : "Orvane: saved PDF passwords";
}

void setBackend(std::shared_ptr<Backend> replacement) {
  State& s = state();
  const std::lock_guard guard(s.lock);
  s.backend = std::move(replacement);
  // Cached results came from the previous store and say nothing about the new one.
  s.cache.clear();
}

void setClock(Clock clock) {
  State& s = state();
  const std::lock_guard guard(s.lock);
  s.clock = std::move(clock);
}

void clearCache() {
  State& s = state();
  const std::lock_guard guard(s.lock);
  s.cache.clear();
}

bool canStore(const VariableLookup& variable) {
  // Checked before the lock and the backend, so opting out answers without contacting the keyring.
  for (const char* optOut : {"ORVANE_NO_KEYCHAIN", "TESSARY_NO_KEYCHAIN"})
    if (variable && variable(optOut)) return false;
  State& s = state();
  const std::lock_guard guard(s.lock);
  return backend(s).reachable();
}

bool canStore() {
  return canStore([](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  });
}

ReadResult read(Account account) {
  State& s = state();
  const std::lock_guard guard(s.lock);
  // Taken before the backend is asked, so a slow answer uses up part of its own lifetime. An entry
  // stamped at 10.0 s is served at 12.9 s; at 13.0 s the age is no longer below three seconds and
  // the keyring is asked again.
  const auto at = now(s);
  if (const auto it = s.cache.find(account); it != s.cache.end() && at - it->second.at < kCacheLifetime)
    return it->second.result;
  ReadResult result = backend(s).read(account);
  // A failure is never remembered, so the next read tries the keyring again.
  if (result.kind == ReadResult::Kind::failed)
    s.cache.erase(account);
  else
    s.cache[account] = {result, at};
  return result;
}

bool write(Account account, std::string_view text) {
  // Must come before the lock below: canStore takes the same mutex, which is not recursive, so
  // calling it with the lock held would deadlock.
  if (!canStore()) return false;
  State& s = state();
  const std::lock_guard guard(s.lock);
  // Dropped before the attempt, so the next read asks the keyring whether or not the write
  // succeeds.
  s.cache.erase(account);
  if (text.empty()) return backend(s).remove(account);
  return backend(s).store(account, label(account), text);
}

std::string describe(Account account) {
  const ReadResult result = read(account);
  switch (result.kind) {
    case ReadResult::Kind::found:
      return "kept in your keyring";
    case ReadResult::Kind::missing:
      return "not set";
    case ReadResult::Kind::needsApproval:
      return "in your keyring, but the keyring is locked";
    case ReadResult::Kind::failed:
      break;
  }
  // Reached for failures only. A status of -1 gives "Keyring error -1".
  return "Keyring error " + std::to_string(result.status);
}

}  // namespace orvane::Keychain
