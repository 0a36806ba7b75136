/*
 * Checks the JSON files kept for documents: the record, its pages, the answer of the text
 * recognition and the extracted facts. Each type is read with fromJSON or decode and written with
 * toJSON or encode. The tests fix which keys are required, which may be absent or null, which get
 * a default, and which are left out on writing. Most rules are checked by taking one valid sample,
 * changing a single thing in it and seeing whether it still loads. The samples are shared
 * constants, so tests copy them before making changes.
 */
#include "core/store/record_files.h"

#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using nlohmann::json;

// A key written as null would still be in this set, so comparing sets shows that an absent value's
// key is left out and not written as null.
std::set<std::string> keysOf(const json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

// A change to a valid file and whether the file must still load afterwards.
struct Mutation {
  // Shown when the case fails, since the loop would otherwise not tell which change was at fault.
  const char* what;
  // Edits the copy in place, and may replace it altogether, as the case with a list at the top
  // level does.
  std::function<void(json&)> apply;
  bool loads;
};

// T needs a static fromJSON that throws JSONDecodeError; an exception of another type fails the
// case as well. The unchanged sample is loaded first, because a sample that is itself broken would
// make every "must fail" case pass. That ASSERT leaves only this function, so the calling test
// goes on after it.
template <class T>
void checkMutations(const json& valid, const std::vector<Mutation>& cases) {
  ASSERT_NO_THROW(T::fromJSON(valid));
  for (const Mutation& m : cases) {
    // A new copy for each case, so that changes don't add up.
    json changed = valid;
    m.apply(changed);
    if (m.loads) {
      EXPECT_NO_THROW(T::fromJSON(changed)) << m.what;
    } else {
      EXPECT_THROW(T::fromJSON(changed), JSONDecodeError) << m.what;
    }
  }
}

// Holds the optional keys as well as the required ones, because the round trip below can only
// notice the loss of a key that is here. A key added to the format belongs in this sample too.
const json kRecord = json::parse(R"({
  "id": "0123456789abcdef",
  "sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
  "path": "Scans/2024/letter.pdf", "filename": "letter.pdf", "file_type": "pdf", "byte_size": 5120,
  "file_modified_at": "2024-05-01T10:00:00Z", "added_at": "2024-05-02T11:30:00Z", "page_count": 2,
  "status": "failed", "status_detail": "Network down",
  "processing": {"ocr_model": "m1", "extraction_model": "m2", "processed_at": "2024-05-02T12:00:00Z",
                 "pipeline_version": 1, "input_tokens": 1500, "output_tokens": 300},
  "user": {"title": "Letter", "date": "2024-04-30", "document_type": "referral", "tags": ["a", "b"],
           "notes": "n", "ignored": false, "duplicate_of": "fedcba9876543210"}})");

TEST(RecordFileFormat, DecodeRules) {
  // Null in a required field counts as missing and fails; null in an optional one counts as absent
  // and loads. "user" has to be there but may be empty. Inside "processing" the token count is
  // required and the model name is not. An unknown key is passed over, so a file with keys added
  // later still loads.
  checkMutations<RecordFile>(
      kRecord,
      {
          {"no user", [](json& j) { j.erase("user"); }, false},
          {"null id", [](json& j) { j["id"] = nullptr; }, false},
          {"byte_size as fraction", [](json& j) { j["byte_size"] = 1.5; }, false},
          {"byte_size as text", [](json& j) { j["byte_size"] = "5120"; }, false},
          {"added_at as bare day", [](json& j) { j["added_at"] = "2024-05-02"; }, false},
          {"file_modified_at with fractions",
           [](json& j) { j["file_modified_at"] = "2024-05-01T10:00:00.5Z"; }, false},
          {"processing without input_tokens", [](json& j) { j["processing"].erase("input_tokens"); }, false},
          {"processing as text", [](json& j) { j["processing"] = "x"; }, false},
          {"status outside the list", [](json& j) { j["status"] = "queued"; }, false},
          {"status as number", [](json& j) { j["status"] = 1; }, false},
          {"user title as number", [](json& j) { j["user"]["title"] = 3; }, false},
          {"user tags holding a number", [](json& j) { j["user"]["tags"] = json::array({1}); }, false},
          {"top level is a list", [](json& j) { j = json::array(); }, false},
          {"empty user", [](json& j) { j["user"] = json::object(); }, true},
          {"user tags null", [](json& j) { j["user"]["tags"] = nullptr; }, true},
          {"status_detail null", [](json& j) { j["status_detail"] = nullptr; }, true},
          {"processing null", [](json& j) { j["processing"] = nullptr; }, true},
          {"processing without models", [](json& j) { j["processing"].erase("ocr_model"); }, true},
          {"no page_count", [](json& j) { j.erase("page_count"); }, true},
          {"extra key", [](json& j) { j["future"] = 1; }, true},
          {"camelCase key",
           [](json& j) {
             j["byteSize"] = j["byte_size"];
             // The snake_case key has to go, or the decode would succeed through it and say
             // nothing about the camelCase one.
             j.erase("byte_size");
           },
           true},
      });
}

TEST(RecordFileFormat, RoundTripKeepsEveryField) {
  using namespace std::chrono;
  const RecordFile record = RecordFile::fromJSON(kRecord);
  EXPECT_EQ(record.byteSize, 5120);
  EXPECT_EQ(record.processing->inputTokens, 1500);
  EXPECT_EQ(record.addedAt, sys_days{year{2024} / 5 / 2} + hours{11} + minutes{30});
  // The field is optional, and an empty one does not equal false, so this shows that the written
  // false was read and not just assumed.
  EXPECT_EQ(record.user.ignored, false);
  EXPECT_FALSE(record.user.isIgnored());
  // Both sides are compared as parsed JSON, so the order of keys and the spacing don't matter
  // here.
  EXPECT_EQ(json::parse(record.encode()), kRecord);
  EXPECT_EQ(RecordFile::decode(record.encode()), record);
}

TEST(RecordFileFormat, WritesSparingly) {
  json sparse = kRecord;
  // These keys are absent while "status_detail" below is null; reading treats the two alike, and
  // neither comes back in the written file.
  for (const char* key : {"file_modified_at", "page_count", "processing"}) sparse.erase(key);
  sparse["status_detail"] = nullptr;
  sparse["user"] = json::object();
  // Loads without an error but is not kept: reading and writing a file loses the keys this code
  // does not know.
  sparse["unknown"] = "dropped";
  const json written = json::parse(RecordFile::fromJSON(sparse).encode());
  EXPECT_EQ(keysOf(written), (std::set<std::string>{"id", "sha256", "path", "filename", "file_type",
                                                    "byte_size", "added_at", "status", "user"}));
  // Tags are the exception among the user's fields: with none set they are still written, as an
  // empty list.
  EXPECT_EQ(written["user"], (json{{"tags", json::array()}}));
}

// Statuses are kept as their texts, which earlier versions wrote and the index queries name.
TEST(RecordFileFormat, EveryStatusKeepsItsText) {
  const std::pair<DocumentStatus, const char*> statuses[] = {{DocumentStatus::new_, "new"},
                                                             {DocumentStatus::processing, "processing"},
                                                             {DocumentStatus::processed, "processed"},
                                                             {DocumentStatus::failed, "failed"},
                                                             {DocumentStatus::locked, "locked"},
                                                             {DocumentStatus::unsupported, "unsupported"},
                                                             {DocumentStatus::missing, "missing"},
                                                             {DocumentStatus::ignored, "ignored"},
                                                             {DocumentStatus::duplicate, "duplicate"}};
  for (const auto& [status, text] : statuses) {
    EXPECT_EQ(toText(status), text);
    // Starts as a real status, so a conversion that returned true without setting it would fail
    // for the eight others.
    DocumentStatus read = DocumentStatus::failed;
    EXPECT_TRUE(fromText(text, read)) << text;
    EXPECT_EQ(read, status) << text;
    json j = kRecord;
    j["status"] = text;
    // The same text must also pass through a whole record file in both directions, not just
    // through the two conversion functions.
    EXPECT_EQ(RecordFile::fromJSON(j).status, status) << text;
    EXPECT_EQ(json::parse(RecordFile::fromJSON(j).encode())["status"], text);
  }
  // A text outside the list returns false and leaves the variable as it was. The match is exact: a
  // capital or a trailing space is enough to miss.
  DocumentStatus untouched = DocumentStatus::locked;
  for (const char* other : {"", "New", "queued", "new "}) {
    EXPECT_FALSE(fromText(other, untouched)) << other;
    EXPECT_EQ(untouched, DocumentStatus::locked) << other;
  }
}

TEST(RecordFileFormat, NewFileRecord) {
  // Taken before and after the call, the two times enclose addedAt whatever the clock says. Equal
  // times are allowed, since all three may be read in the same tick.
  const Timestamp before = ISO::currentTimestamp();
  const RecordFile record = RecordFile::newFile("0123456789abcdef", std::string(64, 'a'),
                                                "Scans/2024/visit 1.pdf", "pdf", 10, std::nullopt);
  // The name is not passed in; it is derived from the last part of the path, spaces included.
  EXPECT_EQ(record.filename, "visit 1.pdf");
  EXPECT_EQ(record.status, DocumentStatus::new_);
  EXPECT_FALSE(record.pageCount || record.processing || record.statusDetail);
  EXPECT_EQ(record.user, UserEdits{});
  EXPECT_GE(record.addedAt, before);
  EXPECT_LE(record.addedAt, ISO::currentTimestamp());
  // The file type decides the first status: the type "unsupported" starts as unsupported, where
  // "pdf" above starts as new. The id "x" shows that newFile does not check the id's form.
  EXPECT_EQ(RecordFile::newFile("x", "y", "notes.xyz", "unsupported", 1, std::nullopt).status,
            DocumentStatus::unsupported);
}

TEST(RecordFileFormat, LastPathComponent) {
  // A trailing slash is passed over, so "a/b/" gives "b", where std::filesystem's filename() would
  // give an empty name. A lone slash is its own last part.
  const std::pair<const char*, const char*> cases[] = {{"Scans/2024/visit 1.pdf", "visit 1.pdf"},
                                                       {"letter.pdf", "letter.pdf"},
                                                       {"a/b/", "b"},
                                                       {"/", "/"},
                                                       {"", ""}};
  for (const auto& [path, name] : cases) EXPECT_EQ(lastPathComponent(path), name) << path;
}

TEST(UserEditsFormat, IgnoredFalseSurvivesAndAbsentStaysAbsent) {
  // The field has three states: absent, false and true. A stored false must be written back as
  // false, and an absent one must not turn into it.
  const json withFalse = {{"ignored", false}};
  EXPECT_EQ(UserEdits::fromJSON(withFalse).toJSON(), (json{{"ignored", false}, {"tags", json::array()}}));
  EXPECT_EQ(UserEdits::fromJSON(json::object()).toJSON(), (json{{"tags", json::array()}}));
  const json withTrue = {{"ignored", true}};
  EXPECT_TRUE(UserEdits::fromJSON(withTrue).isIgnored());
}

// The slash in the transcription is there for the check that slashes are written plainly.
const json kPage = json::parse(R"({
  "page": 7, "source": "vision", "language": "sk", "transcription": "Text/strana", "translation_en": "Page",
  "is_blank": false, "handwriting": true, "legibility_notes": "faint", "model": "m", "pipeline_version": 1})");

TEST(PageFileFormat, DecodeRules) {
  // A number does not pass for a boolean, so 0 fails for "is_blank". The transcription has to be
  // present but may be empty, as a blank page has no text.
  checkMutations<PageFile>(kPage,
                           {
                               {"no pipeline_version", [](json& j) { j.erase("pipeline_version"); }, false},
                               {"is_blank as 0", [](json& j) { j["is_blank"] = 0; }, false},
                               {"no transcription", [](json& j) { j.erase("transcription"); }, false},
                               {"page as text", [](json& j) { j["page"] = "7"; }, false},
                               {"no language", [](json& j) { j.erase("language"); }, true},
                               {"no model", [](json& j) { j.erase("model"); }, true},
                               {"empty transcription", [](json& j) { j["transcription"] = ""; }, true},
                           });
  const PageFile page = PageFile::fromJSON(kPage);
  EXPECT_EQ(page.page, 7);
  EXPECT_EQ(json::parse(page.encode()), kPage);
  // Looked for in the text itself, because an escaped slash parses to the same value and the
  // comparison above would not see it.
  EXPECT_NE(page.encode().find("Text/strana"), std::string::npos);

  json sparse = kPage;
  // Set to null and not erased: the page still loads, and the keys are missing from what is
  // written.
  for (const char* key : {"language", "translation_en", "legibility_notes", "model"}) sparse[key] = nullptr;
  EXPECT_EQ(keysOf(PageFile::fromJSON(sparse).toJSON()),
            (std::set<std::string>{"page", "source", "transcription", "is_blank", "handwriting",
                                   "pipeline_version"}));
}

TEST(PageOCRFormat, DecodeRules) {
  const json answer = json::parse(R"({"language": "en", "transcription": "t", "translation_en": null,
                                      "is_blank": false, "handwriting": false, "legibility_notes": null})");
  // Stricter than the page file on one point: the language is required here, while a page file
  // loads without it. The translation and the notes may be null or left out.
  checkMutations<PageOCR>(answer, {
                                      {"no language", [](json& j) { j.erase("language"); }, false},
                                      {"no handwriting", [](json& j) { j.erase("handwriting"); }, false},
                                      {"no translation", [](json& j) { j.erase("translation_en"); }, true},
                                      {"no notes", [](json& j) { j.erase("legibility_notes"); }, true},
                                  });
  const PageOCR ocr = PageOCR::fromJSON(answer);
  EXPECT_FALSE(ocr.translationEn.has_value());
  // The null fields come back equal after writing and reading, however they are written in
  // between.
  EXPECT_EQ(PageOCR::fromJSON(ocr.toJSON()), ocr);
}

// The first observation holds the optional fields and the second only the required ones, so both
// shapes go through the round trip. The dates are given to the day, the month or the year, such as
// "2024-03-01", "2024-03" and "2023", and must come back just as precise as they were.
const json kExtraction = json::parse(R"({
  "title": "Blood test", "document_type": "lab_report", "specialty": "haematology", "provider_name": "Dr A",
  "facility_name": "Lab B", "primary_date": "2024-03", "language": "sk", "summary_en": "Routine.",
  "dates": [{"date": "2024-03-01", "kind": "collection", "description": "Sample", "page": 1}],
  "events": [{"title": "Visit", "summary": "Checked", "date": "2024-03-01", "page_start": 1, "page_end": 2}],
  "observations": [
    {"category": "lab", "name": "Hemoglobin", "name_original": "Hb", "value_text": "135", "value_num": 135.5,
     "unit": "g/L", "ref_range": "120-160", "flag": "normal", "date": "2024-03-01", "page": 1},
    {"category": "lab", "name": "CRP", "value_text": "<0.5"}],
  "conditions": [{"name": "Anaemia", "name_original": "Anémia", "icd10": "D64.9", "status": "resolved",
                  "date": "2023", "page": 2}],
  "medications": [{"name": "Iron", "dose": "100 mg", "frequency": "1-0-0", "route": "oral", "status": "stopped",
                   "date": "2023-12", "page": 2}],
  "procedures": [{"name": "Venipuncture", "date": "2024-03-01", "page": 1}],
  "checkups": [{"name": "Dentist", "name_original": "Zubár", "interval_months": 12, "interval_text": "yearly",
                "last_date": "2023-09", "scope": "Teeth.", "page": 3}]})");

TEST(ExtractionFormat, RoundTripKeepsEveryField) {
  const Extraction extraction = Extraction::fromJSON(kExtraction);
  EXPECT_DOUBLE_EQ(*extraction.observations[0].valueNum, 135.5);
  // The list of checkups is itself optional, unlike the other lists, so it is reached through a
  // pointer-like access.
  EXPECT_EQ(extraction.checkups->at(0).intervalMonths, 12);
  EXPECT_EQ(json::parse(extraction.encode()), kExtraction);
  EXPECT_EQ(Extraction::decode(extraction.encode()), extraction);
}

TEST(ExtractionFormat, DecodeRules) {
  // One bad element fails the whole extraction; it is not dropped from its list. A condition's
  // status is kept as free text, so a value outside the usual ones loads, where a record's status
  // would not. A list given as null loads, but one given as an object does not.
  checkMutations<Extraction>(
      kExtraction,
      {
          {"date without description", [](json& j) { j["dates"][0].erase("description"); }, false},
          {"observation without category", [](json& j) { j["observations"][1].erase("category"); }, false},
          {"medication without status", [](json& j) { j["medications"][0].erase("status"); }, false},
          {"value_num as text", [](json& j) { j["observations"][0]["value_num"] = "135"; }, false},
          {"interval_months as fraction", [](json& j) { j["checkups"][0]["interval_months"] = 1.5; }, false},
          {"title as number", [](json& j) { j["title"] = 1; }, false},
          {"dates as object", [](json& j) { j["dates"] = json::object(); }, false},
          {"list element is text", [](json& j) { j["procedures"] = json::array({"x"}); }, false},
          {"condition status outside the list", [](json& j) { j["conditions"][0]["status"] = "chronic"; },
           true},
          {"flag null", [](json& j) { j["observations"][0]["flag"] = nullptr; }, true},
          {"document_type null", [](json& j) { j["document_type"] = nullptr; }, true},
          {"lists null",
           [](json& j) {
             j["dates"] = nullptr;
             j["events"] = nullptr;
           },
           true},
          {"unknown keys",
           [](json& j) {
             j["extra"] = {1};
             // Unknown keys are passed over inside list elements too, not just at the top level.
             j["dates"][0]["extra"] = 2;
           },
           true},
      });
}

TEST(ExtractionFormat, EmptyObjectTakesDefaults) {
  // With no keys at all the extraction still loads: the type becomes "other", the language "en",
  // and the title stays empty.
  const Extraction empty = Extraction::fromJSON(json::object());
  EXPECT_EQ(empty.title, "");
  EXPECT_EQ(empty.documentType, "other");
  EXPECT_EQ(empty.language, "en");
  EXPECT_FALSE(empty.checkups.has_value());
  // The six plain lists are written even when empty. Checkups are not: their absence is kept, so a
  // reader can tell an extraction without that list from one whose list is empty.
  EXPECT_EQ(empty.toJSON(), (json{{"title", ""},
                                  {"document_type", "other"},
                                  {"language", "en"},
                                  {"summary_en", ""},
                                  {"dates", json::array()},
                                  {"events", json::array()},
                                  {"observations", json::array()},
                                  {"conditions", json::array()},
                                  {"medications", json::array()},
                                  {"procedures", json::array()}}));
  // Null takes the same default as a missing key, so "document_type" becomes "other" here as well.
  const json nulls = {{"document_type", nullptr}, {"language", nullptr}, {"checkups", json::array()}};
  const Extraction withNulls = Extraction::fromJSON(nulls);
  EXPECT_EQ(withNulls.documentType, "other");
  EXPECT_EQ(withNulls.language, "en");
  EXPECT_EQ(withNulls.toJSON()["checkups"], json::array());  // a present empty list survives
}

TEST(ExtractionFormat, SparseItemsWriteOnlyWhatTheyHold) {
  json sparse = kExtraction;
  // Replaced with elements that hold only their required keys, so that anything extra in the
  // written form comes from the code and not from the sample.
  sparse["events"] = json::parse(R"([{"title": "Visit", "summary": "s"}])");
  sparse["checkups"] = json::parse(R"([{"name": "Dentist"}])");
  const Extraction extraction = Extraction::fromJSON(sparse);
  // Missing page numbers and dates stay empty; no page 0 or empty date is filled in.
  EXPECT_FALSE(extraction.events[0].date || extraction.events[0].pageStart || extraction.events[0].pageEnd);
  const json written = extraction.toJSON();
  EXPECT_EQ(written["events"][0], (json{{"title", "Visit"}, {"summary", "s"}}));
  EXPECT_EQ(written["checkups"][0], (json{{"name", "Dentist"}}));
  // The second observation of the sample is sparse already and needs no change.
  EXPECT_EQ(keysOf(written["observations"][1]), (std::set<std::string>{"category", "name", "value_text"}));
}

TEST(ExtractionFormat, NonFiniteValueIsAnEncodingError) {
  Extraction extraction = Extraction::fromJSON(kExtraction);
  // JSON text has no way to write infinity, so such a value can't be read from a file and is set
  // on the struct directly. Encoding must throw, because a null in its place would lose the number
  // without anyone noticing.
  extraction.observations[0].valueNum = std::numeric_limits<double>::infinity();
  EXPECT_THROW(extraction.encode(), JSONEncodeError);
}

}  // namespace
}  // namespace orvane
