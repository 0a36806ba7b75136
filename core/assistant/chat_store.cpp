#include "core/assistant/chat_store.h"

#include <algorithm>
#include <map>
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

std::optional<ChatTranscript> decodeFile(const fs::path& file) {
  const auto text = text::readFile(file);
  if (!text) return std::nullopt;
  try {
    return JSONConvention::decode<ChatTranscript>(*text);
  } catch (const Error&) {
    return std::nullopt;
  }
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

ChatStore::ChatStore(const LibraryPaths& paths) : directory_(paths.chatsDir()) {}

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
    const auto transcript = decodeFile(entry.path());
    if (!transcript) {
      listing.unreadable.push_back(entry.path());
      continue;
    }
    Summary summary{transcript->id, transcript->title, transcript->updatedAt,
                    static_cast<std::int64_t>(transcript->messages.size())};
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
  return decodeFile(fileURL(id));
}

void ChatStore::save(const ChatTranscript& transcript) const {
  std::error_code ec;
  text::createPrivateFolders(directory_, ec);
  if (ec) throw Error("Could not create the conversations folder: " + ec.message() + ".");
  const std::string data = JSONConvention::encode(transcript);
  const fs::path file = fileURL(transcript.id);
  if (fs::exists(file, ec) && !decodeFile(file)) {
    // What the unreadable file held is kept, never replaced unseen.
    fs::path aside = file.string() + ".bad";
    for (int n = 2; fs::exists(aside, ec); ++n) aside = file.string() + ".bad-" + std::to_string(n);
    fs::rename(file, aside, ec);
    if (ec) throw Error("Could not keep the unreadable conversation file aside: " + ec.message() + ".");
  }
  text::writeFileAtomically(file, data);
}

void ChatStore::remove(const UUID& id) const {
  std::error_code ec;
  fs::remove(fileURL(id), ec);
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
