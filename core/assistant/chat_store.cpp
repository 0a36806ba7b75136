#include "core/assistant/chat_store.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/text/atomic_file.h"
#include "core/text/icu_regex.h"

namespace orvane {

namespace fs = std::filesystem;
using JSONConvention::Reader;
using JSONConvention::Writer;

namespace {

template <class T>
std::vector<T> requiredList(const Reader& reader, std::string_view field) {
  auto list = reader.optionalList<T>(field);
  if (!list) reader.fail(field, "is missing");
  return std::move(*list);
}

// Thrown from inside the parser to stop reading a file that cannot be a conversation.
struct Unreadable {};

// Where the parser stands in a conversation file: a key or an object closing at these depths is
// a top-level key, a whole message, a series' key or a whole chart point.
constexpr int kTopKey = 1;
constexpr int kMessage = 2;
constexpr int kSeriesKey = 8;
constexpr int kPoint = 9;

// A conversation file read as a stream: each message is decoded as soon as it is whole and its
// JSON dropped, so that no tree of the whole file is held. Without `keepMessages` the messages
// are checked and counted only, and chart points are checked and dropped one by one.
struct Streamed {
  ChatTranscript transcript;
  std::int64_t messageCount = 0;
};

std::optional<Streamed> decodeFile(const fs::path& file, bool keepMessages) {
  std::vector<char> buffer(std::size_t{1} << 18);
  std::ifstream in;
  in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  in.open(file, std::ios::binary);
  if (!in) return std::nullopt;
  Streamed out;
  bool inMessages = false;
  bool inPoints = false;
  using Event = nlohmann::json::parse_event_t;
  const auto callback = [&](int depth, Event event, nlohmann::json& parsed) {
    if (event == Event::key) {
      if (depth == kTopKey) inMessages = parsed == "messages";
      if (depth == kSeriesKey) inPoints = parsed == "points";
      return true;
    }
    if (event != Event::object_end) return true;
    try {
      if (depth == kPoint && inPoints && inMessages && !keepMessages) {
        (void)ChatChart::Point::fromJSON(parsed);
        return false;
      }
      if (depth == kMessage && inMessages) {
        auto message = ChatTranscript::Message::fromJSON(parsed, "messages");
        ++out.messageCount;
        if (keepMessages) out.transcript.messages.push_back(std::move(message));
        return false;
      }
    } catch (const Error&) {
      throw Unreadable{};
    }
    return true;
  };
  try {
    const nlohmann::json head = nlohmann::json::parse(in, callback);
    // Every message was taken out as it closed: what is left checks the conversation's own keys.
    auto messages = std::move(out.transcript.messages);
    out.transcript = ChatTranscript::fromJSON(head);
    out.transcript.messages = std::move(messages);
  } catch (const Unreadable&) {
    return std::nullopt;
  } catch (const Error&) {
    return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return out;
}

ChatStore::Summary summaryOf(const ChatTranscript& transcript, std::int64_t messageCount) {
  return {transcript.id, transcript.title, transcript.updatedAt, messageCount};
}

// A file's size and modification time: what tells a file known to this store from one changed since.
struct Stamp {
  std::uintmax_t size = 0;
  fs::file_time_type modified;
  bool operator==(const Stamp&) const = default;
};

std::optional<Stamp> stampOf(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  const auto modified = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return Stamp{size, modified};
}

}  // namespace

// ---- ChatTranscript ----

ChatTranscript::Message ChatTranscript::Message::make(std::string role, std::string text, bool spoken) {
  Message message;
  message.id = UUID::random();
  message.role = std::move(role);
  message.text = std::move(text);
  message.spoken = spoken;
  message.date = ISO::currentTimestamp();
  return message;
}

nlohmann::json ChatTranscript::Message::toJSON() const {
  Writer w;
  w.set("id", id.text()).set("role", role).set("text", text).setList("steps", steps);
  w.set("isError", isError).set("spoken", spoken).set("followUps", followUps).set("date", date);
  return w.done();
}

ChatTranscript::Message ChatTranscript::Message::fromJSON(const nlohmann::json& value,
                                                          const std::string& where) {
  const Reader r(value, where);
  Message message;
  message.id = readUUID(r, "id");
  message.role = r.text("role");
  message.text = r.text("text");
  message.steps = requiredList<ChatStep>(r, "steps");
  message.isError = r.boolean("isError");
  message.spoken = r.boolean("spoken");
  auto followUps = r.optionalTexts("followUps");
  if (!followUps) r.fail("followUps", "is missing");
  message.followUps = std::move(*followUps);
  message.date = r.date("date");
  return message;
}

ChatTranscript ChatTranscript::make(std::string title) {
  ChatTranscript transcript;
  transcript.id = UUID::random();
  transcript.title = std::move(title);
  transcript.createdAt = ISO::currentTimestamp();
  transcript.updatedAt = transcript.createdAt;
  return transcript;
}

nlohmann::json ChatTranscript::toJSON() const {
  Writer w;
  w.set("id", id.text()).set("title", title).set("createdAt", createdAt).set("updatedAt", updatedAt);
  w.setList("messages", messages);
  return w.done();
}

ChatTranscript ChatTranscript::fromJSON(const nlohmann::json& value, const std::string& where) {
  const Reader r(value, where);
  ChatTranscript transcript;
  transcript.id = readUUID(r, "id");
  transcript.title = r.text("title");
  transcript.createdAt = r.date("createdAt");
  transcript.updatedAt = r.date("updatedAt");
  transcript.messages = requiredList<Message>(r, "messages");
  return transcript;
}

// ---- ChatStore ----

struct ChatStore::Known {
  Stamp stamp;
  std::optional<Summary> summary;  // nothing: the file cannot be read as a conversation
};

struct ChatStore::Files {
  std::mutex lock;
  std::map<fs::path, Known> known;
};

ChatStore::ChatStore(const LibraryPaths& paths)
    : directory_(paths.chatsDir()), files_(std::make_shared<Files>()) {}

std::optional<ChatStore::Summary> ChatStore::known(const fs::path& file, bool& found) const {
  found = false;
  const auto stamp = stampOf(file);
  if (!stamp) return std::nullopt;
  const std::lock_guard guard(files_->lock);
  const auto it = files_->known.find(file);
  if (it == files_->known.end() || !(it->second.stamp == *stamp)) return std::nullopt;
  found = true;
  return it->second.summary;
}

void ChatStore::remember(const fs::path& file, const std::optional<Summary>& summary) const {
  const auto stamp = stampOf(file);
  const std::lock_guard guard(files_->lock);
  if (stamp)
    files_->known.insert_or_assign(file, Known{*stamp, summary});
  else
    files_->known.erase(file);
}

std::optional<ChatStore::Summary> ChatStore::readSummary(const fs::path& file) {
  auto read = decodeFile(file, false);
  if (!read) return std::nullopt;
  return summaryOf(read->transcript, read->messageCount);
}

fs::path ChatStore::fileURL(const UUID& id) const {
  return directory_ / (id.text() + ".json");
}

ChatStore::Listing ChatStore::scan() const {
  Listing listing;
  std::error_code ec;
  fs::directory_iterator it(directory_, ec);
  if (ec) return listing;
  std::map<UUID, Summary> held;
  for (const fs::directory_entry& entry : it) {
    if (entry.path().extension() != ".json") continue;
    bool isKnown = false;
    auto read = known(entry.path(), isKnown);
    if (!isKnown) {
      read = readSummary(entry.path());
      remember(entry.path(), read);
    }
    if (!read) {
      listing.unreadable.push_back(entry.path());
      continue;
    }
    Summary summary = std::move(*read);
    const auto found = held.find(summary.id);
    if (found != held.end() && found->second.updatedAt >= summary.updatedAt) continue;
    held.insert_or_assign(summary.id, std::move(summary));
  }
  for (auto& [id, summary] : held) listing.summaries.push_back(std::move(summary));
  std::stable_sort(listing.summaries.begin(), listing.summaries.end(),
                   [](const Summary& a, const Summary& b) { return a.updatedAt > b.updatedAt; });
  std::sort(listing.unreadable.begin(), listing.unreadable.end());
  return listing;
}

std::optional<ChatTranscript> ChatStore::load(const UUID& id) const {
  const fs::path file = fileURL(id);
  auto read = decodeFile(file, true);
  if (!read) return std::nullopt;
  remember(file, summaryOf(read->transcript, read->messageCount));
  return std::move(read->transcript);
}

std::string ChatStore::encode(const ChatTranscript& transcript) {
  const ChatTranscript head{transcript.id, transcript.title, transcript.createdAt, transcript.updatedAt, {}};
  std::string out = JSONConvention::encodePretty(head.toJSON());
  if (transcript.messages.empty()) return out;
  // The keys before "messages" are the creation date and the id, so the first empty list is it.
  constexpr std::string_view empty = "\"messages\": []";
  const std::size_t at = out.find(empty);
  std::string whole = out.substr(0, at);
  whole += "\"messages\": [\n";
  constexpr std::string_view indent = "    ";  // a message sits two levels deep
  for (std::size_t i = 0; i < transcript.messages.size(); ++i) {
    if (i) whole += ",\n";
    const std::string message = JSONConvention::encodePretty(transcript.messages[i].toJSON());
    // Line feeds inside texts are written escaped: each one here starts a line of the layout.
    whole += indent;
    for (const char c : message) {
      whole += c;
      if (c == '\n') whole += indent;
    }
  }
  whole += "\n  ]";
  whole.append(out, at + empty.size());
  return whole;
}

ChatStore::Summary ChatStore::save(const ChatTranscript& transcript) const {
  std::error_code ec;
  text::createPrivateFolders(directory_, ec);
  if (ec) throw Error("Could not create the conversations folder: " + ec.message() + ".");
  const std::string data = encode(transcript);
  const fs::path file = fileURL(transcript.id);
  bool found = false;
  // A file known as it is now was written or read whole by this store: it is not read again.
  const bool readable = known(file, found).has_value() || (!found && readSummary(file).has_value());
  if (fs::exists(file, ec) && !readable) {
    // What the unreadable file held is kept, never replaced unseen.
    fs::path aside = file.string() + ".bad";
    for (int n = 2; fs::exists(aside, ec); ++n) aside = file.string() + ".bad-" + std::to_string(n);
    fs::rename(file, aside, ec);
    if (ec) throw Error("Could not keep the unreadable conversation file aside: " + ec.message() + ".");
  }
  text::writeFileAtomically(file, data);
  Summary summary = summaryOf(transcript, static_cast<std::int64_t>(transcript.messages.size()));
  remember(file, summary);
  return summary;
}

void ChatStore::remove(const UUID& id) const {
  std::error_code ec;
  fs::remove(fileURL(id), ec);
  remember(fileURL(id), std::nullopt);
}

namespace {

// The app's own document links, kept as links in an export.
const text::Regex& documentLink() {
  static const text::Regex pattern(
      "\\[([^\\[\\]\\n]*)\\]\\(((?:orvane|tessary|pellory)://doc/[0-9a-f]{16}(?:\\?page=[0-9]+)?)\\)");
  return pattern;
}

// Escapes the characters that open links, images, autolinks and HTML, so text from documents
// stays text; emphasis and lists are left as written.
std::string plainText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto escape = [&](std::string_view part) {
    for (const char c : part) {
      if (c == '[' || c == ']' || c == '<' || c == '>') out += '\\';
      out += c;
    }
  };
  std::size_t at = 0;
  for (const auto& match : documentLink().searchAll(text)) {
    escape(text.substr(at, match.begin() - at));
    out += '[';
    escape(match.str(1));  // the label is document text too
    out += "](";
    out += match.str(2);
    out += ')';
    at = match.end();
  }
  escape(text.substr(at));
  return out;
}

}  // namespace

std::string ChatStore::markdown(const ChatTranscript& transcript) {
  std::string out = "# " + plainText(transcript.title) + "\n\n_Orvane conversation, " +
                    ISO::day(transcript.createdAt) + "_\n\n";
  for (const auto& message : transcript.messages) {
    if (message.text.empty()) continue;
    const std::string voice = message.spoken ? " (voice)" : "";
    if (message.role == "user")
      out += "**You" + voice + ":** " + plainText(message.text);
    else
      out += "**Assistant" + voice + ":**\n\n" + plainText(message.text);
    out += "\n\n";
  }
  // Lines joined by line feeds: the last turn's blank line is the text's single final line feed.
  out.pop_back();
  return out;
}

}  // namespace orvane
