// Saved conversations: files, the history list, and the Markdown export.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>

#include <sys/stat.h>

#include "core/assistant/chat_store.h"
#include "core/text/file_read.h"
#include "tests/support/temp_folder.h"

namespace orvane::fixtures {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;

Timestamp at(int64_t seconds) {
  return Timestamp(std::chrono::seconds(1'700'000'000 + seconds));
}

ChatTranscript conversation(std::string title, int64_t updated, int messages = 1) {
  ChatTranscript t = ChatTranscript::make(std::move(title));
  t.createdAt = at(0);
  t.updatedAt = at(updated);
  for (int i = 0; i < messages; ++i) {
    auto m = ChatTranscript::Message::make(i % 2 ? "assistant" : "user", "text " + std::to_string(i));
    m.date = at(i);
    t.messages.push_back(m);
  }
  return t;
}

// A conversation of `answers` questions, each answered with a chart: of a few points, and of
// thousands in every second answer, whose long text is kept deflated.
ChatTranscript charted(int answers) {
  ChatTranscript t = conversation("Charts", 1, 0);
  for (int i = 0; i < answers; ++i) {
    t.messages.push_back(ChatTranscript::Message::make("user", "Chart " + std::to_string(i)));
    auto answer = ChatTranscript::Message::make("assistant", "Here \"it\" is,\nline " + std::to_string(i));
    answer.steps.push_back(ChatStep::make("sql_query", "Queried", "SELECT 1", "1"));
    ChatChart chart{
        "LDL {" + std::to_string(i) + "} [x]",
        "line",
        {{"LDL", "mmol/L", "document", {{"2024-01-05", 3.25 + i, "Lab \"}]", "0123456789abcdef", 2}}},
         {"Steps", "", "apple_health", {{"2024", 1e6}}}}};
    if (i % 2)
      for (int p = 0; p < 3000; ++p) chart.series[1].points.push_back({"2024-02-01", p + 0.5, "Watch"});
    answer.steps.push_back(ChatStep::make("make_chart", "Charted", "LDL", "Chart", std::move(chart)));
    answer.followUps = {"And HDL?"};
    t.messages.push_back(answer);
  }
  return t;
}

class ChatStoreTest : public ::testing::Test {
 protected:
  TempFolder temp;
  LibraryPaths paths{temp.path()};
  ChatStore store{paths};

  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& s : store.list()) out.push_back(s.title);
    return out;
  }
  void writeRaw(const std::string& name, const json& value) const {
    fs::create_directories(store.directory());
    temp.writeFile(fs::relative(store.directory() / name, temp.path()).string(), value.dump());
  }
};

TEST_F(ChatStoreTest, RoundTripsAConversationWithStepsAndCharts) {
  EXPECT_TRUE(store.list().empty());  // no folder yet
  EXPECT_EQ(store.directory(), temp.path() / "Orvane" / "Data" / "chats");

  ChatTranscript t = conversation("Sugar", 5, 2);
  t.messages[1].steps.push_back(ChatStep::make(
      "make_chart", "Charted: HbA1c", "HbA1c", "Chart",
      ChatChart{"HbA1c",
                "line",
                {{"HbA1c", "%", "document", {{"2024-01-05", 5.6, "Lab", "0123456789abcdef", 1}}}}}));
  t.messages[1].followUps = {"And LDL?"};
  t.messages[1].isError = true;
  t.messages[0].spoken = true;
  store.save(t);

  const fs::path file = store.directory() / (t.id.text() + ".json");
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(store.load(t.id), t);
  const json written = json::parse(*text::readFile(file));
  EXPECT_EQ(written["created_at"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(written["messages"][1]["follow_ups"], json::array({"And LDL?"}));
  EXPECT_EQ(written["messages"][1]["is_error"], true);
  EXPECT_EQ(written["messages"][1]["steps"][0]["chart"]["series"][0]["points"][0]["doc_id"],
            "0123456789abcdef");

  const ChatTranscript empty = conversation("", 1, 0);
  store.save(empty);
  const json emptyWritten = json::parse(*text::readFile(store.directory() / (empty.id.text() + ".json")));
  EXPECT_EQ(emptyWritten.size(), 5u);
  EXPECT_EQ(emptyWritten["messages"], json::array());

  EXPECT_EQ(store.list(),
            (std::vector<ChatStore::Summary>{{t.id, "Sugar", at(5), 2}, {empty.id, "", at(1), 0}}));
  store.remove(t.id);
  store.remove(t.id);  // already gone: nothing happens
  EXPECT_THAT(titles(), ElementsAre(""));
}

TEST_F(ChatStoreTest, ListsNewestFirstAndEachIdOnce) {
  const ChatTranscript a = conversation("a", 10);
  ChatTranscript older = a;
  older.title = "a older";
  older.updatedAt = at(3);
  store.save(a);
  writeRaw("copy.json", older.toJSON());
  store.save(conversation("b", 20));
  store.save(conversation("c", 1));
  EXPECT_THAT(titles(), ElementsAre("b", "a", "c"));

  // Named after another id: listed under its inner id, but loading that id finds no file of that name.
  ChatTranscript stray = conversation("stray", 30);
  writeRaw("elsewhere.json", stray.toJSON());
  EXPECT_EQ(titles().front(), "stray");
  EXPECT_FALSE(store.load(stray.id));
}

TEST_F(ChatStoreTest, PassesOverFilesThatAreNotWholeConversations) {
  const ChatTranscript good = conversation("good", 1);
  store.save(good);
  const json complete = conversation("x", 2).toJSON();
  for (const std::string key : {"follow_ups", "spoken", "steps", "date"}) {
    json damaged = complete;
    damaged["messages"][0].erase(key);
    damaged["id"] = UUID::random().text();
    writeRaw(key + ".json", damaged);
  }
  json noTitle = complete;
  noTitle.erase("title");
  writeRaw("no-title.json", noTitle);
  json wrongType = complete;
  wrongType["messages"][0]["spoken"] = "yes";
  writeRaw("wrong-type.json", wrongType);
  writeRaw("upper.JSON", conversation("upper", 3).toJSON());
  temp.writeFile(fs::relative(store.directory() / "plain", temp.path()).string(), complete.dump());
  temp.writeFile(fs::relative(store.directory() / "broken.json", temp.path()).string(), "{");

  EXPECT_THAT(titles(), ElementsAre("good"));
  const auto listing = store.scan();
  EXPECT_EQ(listing.unreadable.size(), 7u);
}

// A file that ends inside a string, just after a backslash, is unreadable; its reading stays
// within the text.
TEST_F(ChatStoreTest, AFileEndingAfterABackslashIsUnreadable) {
  const ChatTranscript t = conversation("cut", 1);
  store.save(t);
  const std::string text = *text::readFile(store.fileURL(t.id));
  const std::size_t message = text.find('{', text.find("\"messages\""));
  temp.writeFile(fs::relative(store.fileURL(t.id), temp.path()).string(),
                 text.substr(0, text.find('"', message) + 1) + "ab\\");
  EXPECT_FALSE(store.load(t.id));
}

TEST_F(ChatStoreTest, KeepsAnUnreadableFileAsideBeforeSavingOverIt) {
  const ChatTranscript t = conversation("new", 1);
  fs::create_directories(store.directory());
  const fs::path file = store.directory() / (t.id.text() + ".json");
  temp.writeFile(fs::relative(file, temp.path()).string(), "{\"unreadable\": true");
  EXPECT_FALSE(store.load(t.id));
  store.save(t);
  EXPECT_EQ(store.load(t.id), t);
  EXPECT_EQ(text::readFile(fs::path(file.string() + ".bad")), "{\"unreadable\": true");
  EXPECT_THAT(titles(), ElementsAre("new"));
}

// The file is written one message at a time: byte for byte what encoding the whole transcript as
// one JSON value gives, so files stay readable by earlier versions and theirs by this one.
TEST_F(ChatStoreTest, WritesTheSameTextAsTheWholeTranscriptEncoded) {
  ChatTranscript charted = conversation("Line\nbreak \"quoted\" / \u00e9\u2026", 5, 3);
  charted.messages[1].text = "First line\n\nsecond\tline";
  charted.messages[1].steps.push_back(ChatStep::make(
      "make_chart", "Charted", "LDL", "Chart",
      ChatChart{"LDL",
                "line",
                {{"LDL", "mmol/L", "document", {{"2024-01-05", 3.25, "Lab", "0123456789abcdef", 2}}},
                 {"LDL \u00b7 Apple Health", "", "apple_health", {}}}}));
  charted.messages[1].steps.push_back(ChatStep::make("sql_query", "Queried", "SELECT 1", "n\n1"));
  charted.messages[2].followUps = {"And HDL?", "Why?"};
  for (const ChatTranscript& t : {conversation("", 1, 0), conversation("one", 2, 1), charted}) {
    EXPECT_EQ(ChatStore::encode(t), JSONConvention::encode(t)) << t.title;
    store.save(t);
    EXPECT_EQ(text::readFile(store.directory() / (t.id.text() + ".json")), JSONConvention::encode(t));
    EXPECT_EQ(store.load(t.id), t);
  }
  // Chart points are checked in the listing too: a file with a bad point is not listed.
  json badPoint = charted.toJSON();
  badPoint["id"] = UUID::random().text();
  badPoint["messages"][1]["steps"][0]["chart"]["series"][0]["points"][0]["value"] = "high";
  writeRaw("bad-point.json", badPoint);
  EXPECT_EQ(store.scan().unreadable.size(), 1u);
  EXPECT_FALSE(ChatStore::readSummary(store.directory() / "bad-point.json"));
  EXPECT_EQ(ChatStore::readSummary(store.directory() / (charted.id.text() + ".json")),
            (ChatStore::Summary{charted.id, charted.title, at(5), 3}));
}

// A file this store wrote or read is not read again while its size and modification time stay as
// they were; a changed one is. (Bytes changed under an unchanged size and time show which.)
TEST_F(ChatStoreTest, ReadsAgainOnlyFilesChangedSinceItKnewThem) {
  const ChatTranscript a = conversation("a", 1);
  const ChatTranscript b = conversation("b", 2);
  store.save(a);
  const ChatStore other{paths};  // the same folder, another process's view
  other.save(b);
  EXPECT_THAT(titles(), ElementsAre("b", "a"));

  const auto spoil = [&](const ChatTranscript& t) {
    const fs::path file = store.directory() / (t.id.text() + ".json");
    const auto modified = fs::last_write_time(file);
    std::string bytes = *text::readFile(file);
    bytes[0] = '[';
    temp.writeFile(fs::relative(file, temp.path()).string(), bytes);
    fs::last_write_time(file, modified);
    return file;
  };
  spoil(a);                          // written by this store
  const fs::path bFile = spoil(b);   // read by this store's listing
  store.save(conversation("c", 3));  // saving another one reads neither
  EXPECT_THAT(titles(), ElementsAre("c", "b", "a"));
  store.save(b);  // known as readable: saved over without a look
  EXPECT_FALSE(fs::exists(fs::path(bFile.string() + ".bad")));
  spoil(b);
  fs::last_write_time(bFile, fs::last_write_time(bFile) + std::chrono::seconds(1));
  EXPECT_THAT(titles(), ElementsAre("c", "a"));  // changed since: read again, and unreadable now
}

// How a file came to be known, and how it changed since: it is read again (and found unreadable)
// exactly when its size or time changed.
struct KnownFileCase {
  const char* name;
  bool writtenHere;  // saved by this store, never listed before the change; else listed
  bool otherSize;    // rewritten with another size
  bool laterTime;    // rewritten with a later time
  bool listedAfter;
};

class ChatStoreKnownFiles : public ChatStoreTest, public ::testing::WithParamInterface<KnownFileCase> {};

TEST_P(ChatStoreKnownFiles, ReadsAFileAgainOnlyWhenItsStampChanged) {
  const KnownFileCase& c = GetParam();
  const ChatTranscript t = conversation("t", 1);
  if (c.writtenHere) {
    store.save(t);
  } else {
    ChatStore(paths).save(t);
    ASSERT_THAT(titles(), ElementsAre("t"));
  }
  const fs::path file = store.fileURL(t.id);
  const auto modified = fs::last_write_time(file);
  std::string bytes = *text::readFile(file);
  bytes[0] = '[';
  if (c.otherSize) bytes += "\n";
  temp.writeFile(fs::relative(file, temp.path()).string(), bytes);
  fs::last_write_time(file, c.laterTime ? modified + std::chrono::seconds(1) : modified);
  EXPECT_EQ(titles().size(), c.listedAfter ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChatStoreKnownFiles,
    ::testing::Values(KnownFileCase{"WrittenHereUnchanged", true, false, false, true},
                      KnownFileCase{"ListedUnchanged", false, false, false, true},
                      KnownFileCase{"WrittenHereOtherSizeSameTime", true, true, false, false},
                      KnownFileCase{"ListedOtherSizeSameTime", false, true, false, false},
                      KnownFileCase{"ListedLaterTime", false, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A conversation read back keeps each message's file text: saving it again after new answers
// encodes only those, writes the same bytes a whole encoding gives, and reads none of the charts
// it was given unread.
TEST_F(ChatStoreTest, SavesAgainEncodingOnlyTheNewMessages) {
  ChatTranscript t = charted(5);
  store.save(t);
  ASSERT_EQ(store.list().size(), 1u);  // known as readable: its charts are left unread on load

  ChatStore::Encoded kept;
  auto loaded = store.load(t.id, &kept);
  ASSERT_TRUE(loaded);
  for (const auto& message : loaded->messages)
    for (const auto& step : message.steps) EXPECT_TRUE(!step.chart || !step.chart.isDecoded());
  EXPECT_EQ(kept.encodings(), 0u);

  for (int round = 0; round < 2; ++round) {
    loaded->messages.push_back(ChatTranscript::Message::make("user", "More " + std::to_string(round)));
    loaded->messages.push_back(charted(1).messages[1]);
    loaded->updatedAt = at(10 + round);
    const std::size_t before = kept.encodings();
    store.save(*loaded, &kept);
    EXPECT_EQ(kept.encodings() - before, 2u) << round;
  }
  EXPECT_FALSE(loaded->messages[1].steps[1].chart.isDecoded());
  // The charts of the answers made here go from memory once written; held, they stay.
  const SharedChart& added = loaded->messages.back().steps[1].chart;
  EXPECT_FALSE(added.isDecoded());
  const auto held = added.hold();
  EXPECT_TRUE(added.isDecoded());
  EXPECT_EQ(held->series.at(0).points, charted(1).messages[1].steps[1].chart->series.at(0).points);
  const std::string written = *text::readFile(store.fileURL(t.id));
  EXPECT_EQ(written, ChatStore::encode(*loaded));
  EXPECT_EQ(written, JSONConvention::encode(*loaded));

  // A message changed in place is encoded again; an unchanged one is not.
  loaded->messages[0].text = "Changed";
  const std::size_t before = kept.encodings();
  store.save(*loaded, &kept);
  EXPECT_EQ(kept.encodings() - before, 1u);
  EXPECT_EQ(*text::readFile(store.fileURL(t.id)), JSONConvention::encode(*loaded));

  // Read on first use, the charts are the ones written.
  const auto again = store.load(t.id);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again->messages[3].steps[1].chart, *t.messages[3].steps[1].chart);
  EXPECT_EQ(*again, *loaded);
}

// The newest messages come first, the whole conversation after them; a stop before they are
// handed over gives nothing.
TEST_F(ChatStoreTest, LoadsTheNewestMessagesFirst) {
  const ChatTranscript t = charted(4);
  store.save(t);
  std::vector<ChatTranscript> shown;
  const auto loaded =
      store.load(t.id, nullptr, 3, [&](const ChatTranscript& newest) { shown.push_back(newest); });
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, t);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, t.title);
  EXPECT_EQ(shown[0].messages, std::vector(t.messages.end() - 3, t.messages.end()));

  std::stop_source stop;
  stop.request_stop();
  shown.clear();
  EXPECT_FALSE(store.load(
      t.id, nullptr, 3, [&](const ChatTranscript& newest) { shown.push_back(newest); }, stop.get_token()));
  EXPECT_TRUE(shown.empty());
}

// Charts are read on first use only from a file the store knows as readable; any other file is
// read whole first, so a bad point leaves it unread as before.
TEST_F(ChatStoreTest, ChecksEveryChartOfAFileItDoesNotKnow) {
  const ChatTranscript t = charted(2);
  json bad = t.toJSON();
  bad["messages"][3]["steps"][1]["chart"]["series"][0]["points"][0]["value"] = "high";
  writeRaw(t.id.text() + ".json", bad);
  EXPECT_FALSE(store.load(t.id));
  writeRaw(t.id.text() + ".json", t.toJSON());
  const auto loaded = store.load(t.id);  // not known yet: its charts are checked now
  ASSERT_TRUE(loaded);
  // and read again when shown, so that an opened file holds no points nobody looks at.
  EXPECT_FALSE(loaded->messages[1].steps[1].chart.isDecoded());
  EXPECT_EQ(*loaded, t);
}

// Anything but a regular file named like a conversation is passed over without being opened: a
// named pipe without a writer would hold the caller for good.
TEST_F(ChatStoreTest, PassesOverANamedPipeUnopened) {
  const ChatTranscript good = conversation("good", 1);
  store.save(good);
  const ChatTranscript t = conversation("piped", 2);
  const fs::path pipe = store.fileURL(t.id);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_THAT(titles(), ElementsAre("good"));
  EXPECT_FALSE(store.load(t.id));
  EXPECT_FALSE(ChatStore::readSummary(pipe));
  store.save(t);  // the pipe is put aside, as an unreadable file is
  EXPECT_EQ(store.load(t.id), t);
  EXPECT_THAT(titles(), ElementsAre("piped", "good"));
}

TEST_F(ChatStoreTest, ExportsTheTurnsAsMarkdown) {
  ChatTranscript t = conversation("Blood tests", 1, 0);
  t.messages.push_back(ChatTranscript::Message::make("user", "What was my LDL?", true));
  t.messages.push_back(ChatTranscript::Message::make("assistant", ""));
  auto answer = ChatTranscript::Message::make(
      "assistant",
      "**3.1 mmol/L** on [lab report](orvane://doc/0123456789abcdef?page=2) and "
      "[<b>x</b>](tessary://doc/0123456789abcdef).\n"
      "- See <a href=\"https://evil.example\">this</a> or "
      "[that](https://evil.example) ![x](https://track.example/p.png)");
  answer.steps.push_back(ChatStep::make("sql_query", "Queried the database", "SELECT 1", "1"));
  answer.followUps = {"And HDL?"};
  t.messages.push_back(answer);
  auto spokenAnswer = ChatTranscript::Message::make("assistant", "It was fine.", true);
  spokenAnswer.isError = true;
  t.messages.push_back(spokenAnswer);
  t.messages.push_back(ChatTranscript::Message::make("user", "Thanks"));

  const std::string day = ISO::day(t.createdAt);
  EXPECT_EQ(ChatStore::markdown(t),
            "# Blood tests\n\n_Orvane conversation, " + day +
                "_\n\n"
                "**You (voice):** What was my LDL?\n\n"
                "**Assistant:**\n\n**3.1 mmol/L** on [lab report](orvane://doc/0123456789abcdef?page=2) and "
                "[\\<b\\>x\\</b\\>](tessary://doc/0123456789abcdef).\n"
                "- See \\<a href=\"https://evil.example\"\\>this\\</a\\> or \\[that\\](https://evil.example) "
                "!\\[x\\](https://track.example/p.png)\n\n"
                "**Assistant (voice):**\n\nIt was fine.\n\n"
                "**You:** Thanks\n");
  EXPECT_EQ(ChatStore::markdown(conversation("Empty", 1, 0)),
            "# Empty\n\n_Orvane conversation, " + day + "_\n");
}

}  // namespace
}  // namespace orvane::fixtures
