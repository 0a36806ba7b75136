/*
 * Checks how Rules::otherPerson picks a family member out of a text, and how State survives being
 * saved to and loaded from a folder. The first part is a parameterized table whose cases bring
 * their own family and owner lists. The second part gives each test a fresh temporary folder, with
 * raw write and read helpers beside State::save and State::load, so a test can inspect the stored
 * text or plant a malformed file. The two directions fail differently: load answers bad input with
 * an empty state, while save throws Error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/mail/mail_import.h"
#include "core/text/atomic_file.h"
#include "tests/support/temp_folder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using MailImport::Rules;
using MailImport::State;

struct OtherPersonCase {
  std::vector<std::string> family;
  std::vector<std::string> owner;
  const char* text;
  std::optional<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OtherPersonCase. Without it a failing case would be shown as a dump of raw bytes.
void PrintTo(const OtherPersonCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class OtherPersonTest : public ::testing::TestWithParam<OtherPersonCase> {};

TEST_P(OtherPersonTest, NamesTheFamilyMemberTheTextIsAbout) {
  Rules rules;
  rules.familyMembers = GetParam().family;
  rules.ownerNames = GetParam().owner;
  EXPECT_EQ(rules.otherPerson(GetParam().text), GetParam().expected);
}

const std::vector<std::string> peter{"Peter"};
// First name and surname are separate entries, so the cases can use them independently: "Jana a
// Peter" gives no one, while "Peter Nováková" still gives Peter.
const std::vector<std::string> jana{"Jana", "Nov\u00E1kov\u00E1"};

// Matching ignores case and accents: "Lubos" finds the entry "Ľuboš". Position matters for the
// owner's surname, since "Nováková Peter" gives no one although "Peter Nováková" gives Peter. With
// an empty owner list or an empty family list the result is nullopt, even for a text that contains
// Peter.
INSTANTIATE_TEST_SUITE_P(
    Texts, OtherPersonTest,
    ::testing::Values(OtherPersonCase{peter, jana, "Peter Nov\u00E1k m\u00E1 teplotu", "Peter"},
                      // The owner's first name stands in the text, not after a family name.
                      OtherPersonCase{peter, jana, "Jana a Peter", std::nullopt},
                      OtherPersonCase{peter, jana, "Peter a Jana", std::nullopt},
                      // The shared surname right after the family member's name does not name the owner.
                      OtherPersonCase{peter, jana, "Peter Nov\u00E1kov\u00E1", "Peter"},
                      OtherPersonCase{peter, jana, "PETER NOVAKOVA, kontrola", "Peter"},
                      OtherPersonCase{peter, jana, "Nov\u00E1kov\u00E1 Peter", std::nullopt},
                      OtherPersonCase{peter, jana, "Peter and her husband", std::nullopt},
                      OtherPersonCase{peter, jana, "Peters Arzt", std::nullopt},  // whole words only
                      OtherPersonCase{peter, jana, "Peter2 kontrola", "Peter"},   // the digit separates
                      OtherPersonCase{peter, jana, "Kontrola bez mena", std::nullopt},
                      OtherPersonCase{peter, {}, "Peter Nov\u00E1k", std::nullopt},
                      OtherPersonCase{{}, jana, "Peter Nov\u00E1k", std::nullopt},
                      // Entries are returned as the user spelled them; entries of several words never match.
                      OtherPersonCase{{"PETER"}, jana, "peter", "PETER"},
                      OtherPersonCase{{"Peter Nov\u00E1k"}, jana, "Peter Nov\u00E1k", std::nullopt},
                      OtherPersonCase{{"\u013Dubo\u0161", "Peter"}, jana, "Lubos a Peter", "\u013Dubo\u0161"},
                      // Only the first family word found decides.
                      OtherPersonCase{{"Eva", "Peter"}, jana, "Peter, Eva", "Peter"}));

class StateFileTest : public ::testing::Test {
 protected:
  // The unnamed stream is closed at the end of the statement, so the bytes are in the file before
  // a following load. Opening it also truncates, which lets one test write several contents in
  // turn.
  void write(const std::string& text) { std::ofstream(State::url(dir_), std::ios::binary) << text; }
  std::string read() { return text::readFile(State::url(dir_)).value_or("<missing>"); }

  orvane::fixtures::TempFolder temp_;
  // Bound to the path inside temp_, so it must be declared after temp_: members are initialized in
  // declaration order.
  const fs::path& dir_ = temp_.path();
};

TEST_F(StateFileTest, RoundTripsWithSortedCamelCaseKeys) {
  State state;
  state.imported["<a/b@example.sk>"] = "2024-03-05 - V\u00FDsledky.txt";
  state.lastMailbox = "Inbox";
  state.rules.familyMembers = {"Peter"};
  state.rules.ownerNames = {"Jana"};
  state.rules.excludeSenders = {"example.com"};
  state.save(dir_);

  const std::string text = read();
  EXPECT_NE(text.find("\"<a/b@example.sk>\""), std::string::npos) << "slashes stay unescaped";
  // The quotes keep a key from matching inside a longer word. A key that is absent gives npos, the
  // largest position, and so fails as the left side of EXPECT_LT.
  const auto at = [&](const char* key) { return text.find(std::string("\"") + key + "\""); };
  EXPECT_LT(at("imported"), at("lastMailbox"));
  EXPECT_LT(at("lastMailbox"), at("rules"));
  EXPECT_LT(at("excludeSenders"), at("excludeSubjects"));
  EXPECT_LT(at("excludeSubjects"), at("excludeWords"));
  EXPECT_LT(at("excludeWords"), at("familyMembers"));
  EXPECT_LT(at("familyMembers"), at("ownerNames"));
  EXPECT_NE(text.find('\n'), std::string::npos) << "pretty-printed";

  EXPECT_EQ(State::load(dir_), state);
}

TEST_F(StateFileTest, NoLastMailboxKeyWhenThereIsNone) {
  State().save(dir_);
  EXPECT_EQ(read().find("lastMailbox"), std::string::npos);
  // Empty lists are still written. This line also proves that a file exists, because the check
  // above would pass on the "<missing>" text too.
  EXPECT_NE(read().find("\"ownerNames\": []"), std::string::npos);
}

TEST_F(StateFileTest, EveryKeyIsOptional) {
  write(R"({"imported": {"id": "file.txt"}})");
  State expected;
  expected.imported["id"] = "file.txt";
  EXPECT_EQ(State::load(dir_), expected);

  // A null lastMailbox counts as none, the unknown key "other" is ignored, and rule lists that are
  // not given stay empty.
  write(R"({"rules": {"familyMembers": ["Peter"]}, "lastMailbox": null, "other": 1})");
  State partialRules;
  partialRules.rules.familyMembers = {"Peter"};
  EXPECT_EQ(State::load(dir_), partialRules);

  write("{}");
  EXPECT_EQ(State::load(dir_), State());
}

TEST_F(StateFileTest, UnreadableFilesGiveAnEmptyState) {
  EXPECT_EQ(State::load(dir_), State()) << "missing file";
  // Loading is all or nothing: in the case with "lastMailbox": 7 the "imported" entry is well
  // formed, yet nothing of it is kept. One wrong element, like the 3 in "ownerNames", is enough to
  // reject the file.
  for (const char* text :
       {"not json", "", "[]", R"({"rules": {"ownerNames": "Jana"}})",
        R"({"rules": {"ownerNames": ["Jana", 3]}})", R"({"imported": {"id": 1}})",
        R"({"imported": {"id": "x"}, "lastMailbox": 7})", "{\"imported\": {\"\xFF\": \"x\"}}"}) {
    write(text);
    EXPECT_EQ(State::load(dir_), State()) << text;
  }
}

TEST_F(StateFileTest, SaveReportsAWriteFailureAndKeepsTheOldFile) {
  State kept;
  kept.lastMailbox = "Inbox";
  kept.save(dir_);
  State broken;
  broken.imported["id"] = "\xFF\xFE";  // not UTF-8: cannot be encoded
  EXPECT_THROW(broken.save(dir_), Error);
  // The earlier state still loads, so the failed save neither truncated nor replaced the file.
  EXPECT_EQ(State::load(dir_), kept);
  EXPECT_THROW(State().save(dir_ / "no such folder"), Error);
}

}  // namespace
}  // namespace orvane
