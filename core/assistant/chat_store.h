#pragma once

// Saved conversations: one JSON file per conversation in the library's chats folder, named by
// the conversation's UUID, with the list for the history and the Markdown export.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/assistant/chat_records.h"
#include "core/store/json_convention.h"
#include "core/store/library_paths.h"

namespace orvane {

// One conversation as the user saw it.
struct ChatTranscript {
  struct Message {
    UUID id;
    std::string role;  // "user" or "assistant"
    std::string text;  // an answer without its follow-up block
    std::vector<ChatStep> steps;
    bool isError = false;
    bool spoken = false;
    std::vector<std::string> followUps;
    Timestamp date;

    // A new message with a fresh id, dated now.
    static Message make(std::string role, std::string text, bool spoken = false);

    bool operator==(const Message&) const = default;
    nlohmann::json toJSON() const;
    // Every key is required; throws JSONDecodeError.
    static Message fromJSON(const nlohmann::json& value, const std::string& where = {});
  };

  UUID id;
  std::string title;
  Timestamp createdAt;
  Timestamp updatedAt;
  std::vector<Message> messages;

  // A new, empty conversation with a fresh id, created and updated now.
  static ChatTranscript make(std::string title);

  bool operator==(const ChatTranscript&) const = default;
  nlohmann::json toJSON() const;
  static ChatTranscript fromJSON(const nlohmann::json& value, const std::string& where = {});
};

class ChatStore {
 public:
  struct Summary {
    UUID id;
    std::string title;
    Timestamp updatedAt;
    std::int64_t messageCount = 0;
    bool operator==(const Summary&) const = default;
  };

  // The history and the files that could not be read as conversations (left in place).
  struct Listing {
    std::vector<Summary> summaries;
    std::vector<std::filesystem::path> unreadable;
  };

  // The file text of messages written or read through it, by message id: a message is written
  // again from its kept text as long as it equals the message that text was made from. Used from
  // any thread.
  class Encoded {
   public:
    // How many messages were encoded through it; the others were written from kept text.
    std::size_t encodings() const;

   private:
    friend class ChatStore;
    struct Entry {
      ChatTranscript::Message message;
      SharedText text;
    };
    std::optional<SharedText> find(const ChatTranscript::Message& message) const;
    void keep(const ChatTranscript::Message& message, SharedText text, bool encoded);
    // Forgets the messages that are no longer in the conversation.
    void keepOnly(const std::vector<ChatTranscript::Message>& messages);

    mutable std::mutex lock_;
    std::map<UUID, Entry> entries_;
    std::size_t encodings_ = 0;
  };

  // The store of the library at `paths`; creates nothing.
  explicit ChatStore(const LibraryPaths& paths);

  const std::filesystem::path& directory() const { return directory_; }

  // The saved conversations, most recently updated first; a conversation saved twice under one
  // id is listed once, with its later update. Never fails. A file this store (or a copy of it)
  // wrote or read before, with the same size and modification time, is not read again. Only
  // regular files are read: anything else named like a conversation is passed over unopened.
  std::vector<Summary> list() const { return scan().summaries; }
  Listing scan() const;
  // The summary of one saved file, every key checked as load() does but without keeping the
  // messages or their chart points; nothing when the file cannot be read as a conversation.
  static std::optional<Summary> readSummary(const std::filesystem::path& file);
  // The conversation saved under this id; nothing when it is missing or cannot be read. Charts
  // are read on first use when the file is known to this store as it is (listed, written or read
  // before, unchanged since); otherwise every one is read now. The messages' file text goes into
  // `kept`, so that saving them again encodes nothing. The newest `first` messages are decoded
  // before the others and handed to `newest` (the conversation with only those); a stop asked
  // before that gives nothing.
  std::optional<ChatTranscript> load(const UUID& id, Encoded* kept = nullptr,
                                     std::size_t first = std::numeric_limits<std::size_t>::max(),
                                     const std::function<void(const ChatTranscript&)>& newest = {},
                                     std::stop_token stop = {}) const;
  // Writes the conversation's file atomically (the folder created first) and returns its
  // summary; messages whose text `kept` holds are not encoded again. A file of that name that
  // cannot be read as a conversation is kept aside as "<name>.bad" rather than replaced. Throws
  // Error (folder, encoding, writing).
  Summary save(const ChatTranscript& transcript, Encoded* kept = nullptr) const;
  // The file's text, as JSONConvention::encode writes the transcript, made one message at a
  // time so that no JSON tree of the whole conversation is built, from the text `kept` holds for
  // a message where it has one. Throws JSONEncodeError.
  static std::string encode(const ChatTranscript& transcript, Encoded* kept = nullptr);
  // Removes the conversation's file; every failure is ignored.
  void remove(const UUID& id) const;

  // The conversation as Markdown: title, date line and every turn with text. Message texts are
  // written as plain text: link, image and HTML syntax in them is escaped, except the
  // app's own document links.
  static std::string markdown(const ChatTranscript& transcript);

  // The file of a conversation: the UUID's upper-case text and ".json".
  std::filesystem::path fileURL(const UUID& id) const;

 private:
  // Each message's text, from `kept` where it holds it, else encoded (and then kept there).
  static std::vector<SharedText> messageTexts(const ChatTranscript& transcript, Encoded* kept);
  // What is known of the files read or written through this store and its copies.
  struct Known;
  struct Files;
  // The summary of a file when it is known as it is on disk now; `found` says whether it was.
  std::optional<Summary> known(const std::filesystem::path& file, bool& found) const;
  void remember(const std::filesystem::path& file, const std::optional<Summary>& summary) const;

  std::filesystem::path directory_;
  std::shared_ptr<Files> files_;
};

}  // namespace orvane
