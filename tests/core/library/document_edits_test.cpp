/*
 * Checks what a user's edits (ignoring, tagging, merging and unmerging) do to the two places that
 * hold them: the document's record.json and its row in the documents table. A test creates
 * documents through the fixture, changes them through the library, then reads the record, the row
 * or both. Starting states are set up either by setEdits, which changes the record and indexes it
 * again, or by SQL on the row alone, which leaves the record as it was.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/library/library.h"
#include "core/library/management_error.h"
#include "core/text/atomic_file.h"
#include "tests/core/library/management_fixture.h"

namespace orvane {
namespace {

using Tags = std::vector<std::string>;

class DocumentEditsTest : public fixtures::ManagementTest {
 protected:
  UserEdits edits(const std::string& id) { return lib.record(id).user; }
  // The record is changed first and indexed afterwards. Without the second step the row would keep
  // its old values, and checks through row() would see a state the record no longer has.
  void setEdits(const std::string& id, const std::function<void(UserEdits&)>& change) {
    lib.editRecord(id, [&](RecordFile& r) { change(r.user); });
    library.index(id);
  }
  // A column name cannot be bound as a parameter, so it is joined into the statement and has to be
  // a plain column name; the id is bound.
  std::string row(const std::string& id, const std::string& column) {
    return lib.value("SELECT " + column + " FROM documents WHERE id = ?", {id});
  }
  std::string recordText(const std::string& id) {
    return text::readFile(library.recordDir(id) / "record.json").value_or("");
  }
};

TEST_F(DocumentEditsTest, IgnoringIsAMarkThatIsRemovedNotSetFalse) {
  const std::string id = document("a.txt");
  library.setIgnored({id}, true);
  EXPECT_EQ(edits(id).ignored, true);
  EXPECT_EQ(row(id, "status"), "ignored");

  library.setIgnored({id}, false);
  EXPECT_FALSE(edits(id).ignored);
  // Searches the stored text itself, because the key has to be gone rather than written as false.
  EXPECT_EQ(recordText(id).find("ignored"), std::string::npos);
  EXPECT_EQ(row(id, "status"), "new");
}

TEST_F(DocumentEditsTest, MissingAndUnreadableRecordsAreSkippedSilently) {
  const std::string good = document("good.txt");
  const std::string damaged = document("damaged.txt");
  text::writeFileAtomically(library.recordDir(damaged) / "record.json", "{ not json");

  // The good document comes last, so a call that stopped at the unknown id or the damaged record
  // would leave it unmarked and fail the checks below.
  EXPECT_NO_THROW(library.setIgnored({"ffffffffffffffff", damaged, good}, true));
  EXPECT_NO_THROW(library.addTags({"x"}, {damaged, "not an id", good}));
  EXPECT_EQ(recordText(damaged), "{ not json");
  EXPECT_EQ(edits(good).tags, Tags{"x"});
  EXPECT_EQ(edits(good).ignored, true);
}

TEST_F(DocumentEditsTest, AddedTagsAreCleanedAndAddedOnceInAnyLetterCase) {
  const std::string id = document("a.txt");
  setEdits(id, [](UserEdits& u) { u.tags = {"Lab"}; });

  library.addTags({"  Lab ,2024 ", "lab", "\tX\u00A0", "x", "", "  ", "line\n "}, {id});
  // "  Lab ,2024 " is trimmed and its comma becomes a space, which gives two spaces in a row. A
  // comma left inside a tag would split it in two in the comma-joined column. "lab" and "x" are
  // dropped as repeats, and the line break stays because only spaces and tabs are trimmed around
  // it.
  EXPECT_EQ(edits(id).tags, (Tags{"Lab", "Lab  2024", "X", "line\n"}));
  EXPECT_EQ(row(id, "tags"), "Lab,Lab  2024,X,line\n");

  // Removal compares in any letter case but trims nothing.
  setEdits(id, [](UserEdits& u) { u.tags = {"lab", "Lab", "other"}; });
  library.removeTags({" lab"}, {id});
  EXPECT_EQ(edits(id).tags, (Tags{"lab", "Lab", "other"}));
  // One name removes both spellings, "lab" and "Lab".
  library.removeTags({"LAB"}, {id});
  EXPECT_EQ(edits(id).tags, Tags{"other"});
}

TEST_F(DocumentEditsTest, TheTagMineRefreshesTheForwardedMarks) {
  const std::string id = document("a.txt");
  // Plants a mark that nothing in the document supports, so it disappears as soon as the marks are
  // worked out again. A mark still there shows that no refresh ran.
  const auto markForwarded = [&] {
    library.db().run(
        "UPDATE documents SET about_other = 'Its attachment is another person''s record. x' WHERE id = ?",
        {id});
  };

  markForwarded();
  library.addTags({" ", ""}, {});  // nothing left after cleaning: nothing at all happens
  library.addTags({"lab"}, {});
  library.removeTags({"lab"}, {});
  EXPECT_NE(row(id, "about_other"), "");

  library.addTags({" Mine "}, {});  // even for no documents, the marks are worked out again
  EXPECT_EQ(row(id, "about_other"), "");

  markForwarded();
  library.removeTags({"MINE"}, {});
  EXPECT_EQ(row(id, "about_other"), "");
}

TEST_F(DocumentEditsTest, AllTagsCountsEveryPieceOfTheStoredLists) {
  const char* stored[] = {"a,b", "a", "a,,b", "a,a", "B", "c"};
  int n = 0;
  // The lists go straight into the column, since addTags would not produce a repeated tag or an
  // empty piece.
  for (const char* tags : stored) {
    const std::string id = document("doc" + std::to_string(n++) + ".txt");
    library.db().run("UPDATE documents SET tags = ? WHERE id = ?", {tags, id});
  }
  const std::string missing = document("gone.txt");
  library.db().run("UPDATE documents SET tags = 'z', status = 'missing' WHERE id = ?", {missing});

  // "a" counts 1 + 1 + 1 + 2 = 5, as "a,a" adds two. Empty pieces are left out, "b" and "B" stay
  // apart, the missing document's "z" is absent, and higher counts come first.
  EXPECT_EQ(library.allTags(), (std::vector<Library::TagCount>{{"a", 5}, {"b", 2}, {"B", 1}, {"c", 1}}));
}

TEST_F(DocumentEditsTest, MergeMakesVersionsOneLevelDeepAndGathersTagsAndNotes) {
  const std::string kept = document("kept.txt");
  const std::string a = document("a.txt");
  const std::string b = document("b.txt");
  const std::string c = document("c.txt");
  library.merge({c}, b);  // c is a version of b
  ASSERT_EQ(edits(c).duplicateOf, b);
  // The kept document starts out ignored and as a duplicate of a. If merging did not clear that
  // mark, kept and a would each point at the other.
  setEdits(kept, [&](UserEdits& u) {
    u.tags = {"lab"};
    u.notes = "box";
    u.ignored = true;
    u.duplicateOf = a;
  });
  setEdits(a, [](UserEdits& u) {
    u.tags = {"Lab", "x"};
    u.notes = "x";
  });

  // The list names a twice and includes kept itself; neither may add a tag twice or make kept a
  // version of itself. c is not listed, but has to follow b, or it would be a version of a
  // version.
  library.merge({a, b, a, kept}, kept);

  const UserEdits k = edits(kept);
  EXPECT_EQ(k.tags, (Tags{"lab", "Lab", "x"}));  // exact comparison here
  EXPECT_EQ(k.notes, "box");                     // "x" is already in "box"
  EXPECT_FALSE(k.ignored);
  EXPECT_FALSE(k.duplicateOf);
  for (const std::string& version : {a, b, c}) {
    EXPECT_EQ(edits(version).duplicateOf, kept);
    EXPECT_EQ(row(version, "status"), "duplicate");
    EXPECT_EQ(row(version, "duplicate_of"), kept);
  }
  EXPECT_EQ(row(kept, "status"), "new");
  EXPECT_EQ(library.versions(kept), (Tags{a, b, c}));  // by file name

  // Only b is released: c stays with kept and does not go back to b.
  library.unmerge({b});
  EXPECT_FALSE(edits(b).duplicateOf);
  EXPECT_EQ(row(b, "status"), "new");
  EXPECT_EQ(library.versions(kept), (Tags{a, c}));
}

TEST_F(DocumentEditsTest, MergedNotes) {
  // The other note is added on a new line unless the kept one already contains it. An empty or
  // absent note on either side adds no line break.
  const struct {
    std::optional<std::string> kept;
    std::optional<std::string> other;
    std::optional<std::string> expected;
  } cases[] = {
      {"box", "x", "box"}, {std::nullopt, "x", "x"}, {"y", "x", "y\nx"}, {"y", "", "y"}, {"", "x", "x"}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string kept = document("kept" + std::to_string(n) + ".txt");
    const std::string other = document("other" + std::to_string(n++) + ".txt");
    setEdits(kept, [&](UserEdits& u) { u.notes = c.kept; });
    setEdits(other, [&](UserEdits& u) { u.notes = c.other; });
    library.merge({other}, kept);
    EXPECT_EQ(edits(kept).notes, c.expected) << c.kept.value_or("-") << " + " << c.other.value_or("-");
  }
}

TEST_F(DocumentEditsTest, MergeIntoAnUnknownDocumentChangesNothing) {
  const std::string a = document("a.txt");
  const std::string before = recordText(a);
  // The record is compared as text before and after, so even a rewrite with other contents would
  // show.
  const ManagementError error = fixtures::expectError<ManagementError>([&] { library.merge({a}, "zz"); });
  EXPECT_EQ(error.kind(), ManagementError::Kind::notFound);
  EXPECT_STREQ(error.what(), "Document zz was not found.");
  EXPECT_EQ(recordText(a), before);

  // Merging a document into itself only clears its own marks.
  setEdits(a, [](UserEdits& u) {
    u.ignored = true;
    u.duplicateOf = "0000000000000000";
  });
  library.merge({a}, a);
  EXPECT_FALSE(edits(a).ignored);
  EXPECT_FALSE(edits(a).duplicateOf);
}

}  // namespace
}  // namespace orvane
