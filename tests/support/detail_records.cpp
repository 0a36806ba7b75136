/*
 * Builds a small library folder with six source documents and has the real pipeline read them
 * against a fake OpenAI server with canned answers. The files are written first, then scanned into
 * the library, then processed one by one; at the end their ids are looked up by filename and the
 * two lab reports merged. File names tie the steps together: they name the files on disk, pick the
 * server's answer and find the database row. The lipid panel is answered with an error and the
 * insurance statement is password-protected, so the result isn't limited to documents that were
 * read.
 */
#include "tests/support/detail_records.h"

#include <cctype>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/library/library.h"
#include "core/platform/child_process.h"
#include "core/reading/pipeline.h"
#include "tests/support/fake_openai.h"
#include "tests/support/image_builder.h"
#include "tests/support/pdf_builder.h"

namespace orvane::fixtures {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The answers are chosen by looking for parts of these names in the request. "Krvny" must stay in
// both lab names, "Prescription" in the photo's name, and neither in the others, or a document
// gets another one's content.
const std::string labName = "2024-03-05 Krvny obraz a biochemia.pdf";
const std::string versionName = "2024-03-05 Krvny obraz (kopia).pdf";
const std::string prescriptionName = "2023-11-20 Prescription Ramipril.jpg";
const std::string statementName = "Insurance statement 2024.pdf";
const std::string lipidName = "2025-08-12 Lipid panel.pdf";
const std::string noteName = "2022-06-01 Cardiology visit note.txt";

// The page number a page request asks for ("... page 3 of 12 of the file <filename>...").
int requestedPage(const std::string& body) {
  // For "page 3 of 12 of the file <filename>", this finds the " of " after 12, the next search
  // finds the one after 3, and the digits before that give 3. Wording without a page number counts
  // as page 1.
  const auto at = body.find(" of the file <filename>");
  if (at == std::string::npos) return 1;
  // Starting at at - 1 keeps the search from matching the " of " that begins the phrase just
  // found.
  const auto of = body.rfind(" of ", at - 1);
  if (of == std::string::npos) return 1;
  // Moves back over the digits that stand right before " of ". If there are none, start stays
  // equal to of, and std::stoi isn't called on an empty string, which would throw.
  auto start = of;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(body[start - 1]))) --start;
  return start < of ? std::stoi(body.substr(start, of - start)) : 1;
}

// Pages differ only in their number and in the two flags at the end, so any page count can be
// served. The total is the one given to writeDetailRecords, for the one-page copy as well, so that
// copy's page reads like the first page of the full report.
json labPage(int page, int pages) {
  const std::string n = std::to_string(page);
  const std::string sk =
      "Laboratórny výsledok — strana " + n + " z " + std::to_string(pages) +
      "\nPacient: Eva Marenová, nar. 1984\n\n"
      "| Vyšetrenie | Výsledok | Jednotky | Referenčné rozmedzie |\n"
      "|---|---:|---|---|\n"
      "| Hemoglobín | 135 | g/l | 120–160 |\n"
      "| Leukocyty | 11.2 | 10^9/l | 4.0–10.0 |\n"
      "| Glukóza nalačno | 5.4 | mmol/l | 3.9–5.6 |\n\n"
      "Záver: mierna leukocytóza, kontrola o 3 mesiace. Viac na https://lab.example/vysledky";
  // Follows the Slovak text line by line, with the same table, values and link, so that the two
  // can be compared side by side.
  const std::string en =
      "Laboratory result — page " + n + " of " + std::to_string(pages) +
      "\nPatient: Eva Marenová, born 1984\n\n"
      "| Test | Result | Units | Reference range |\n"
      "|---|---:|---|---|\n"
      "| Hemoglobin | 135 | g/L | 120–160 |\n"
      "| Leukocytes | 11.2 | 10^9/L | 4.0–10.0 |\n"
      "| Fasting glucose | 5.4 | mmol/L | 3.9–5.6 |\n\n"
      "Conclusion: mild leukocytosis, follow-up in 3 months. More at https://lab.example/vysledky";
  // Page 2 is marked as handwritten and page 3 has a legibility note; the other pages have
  // neither. A report needs at least three pages to show both.
  return {{"language", "sk"},
          {"transcription", sk},
          {"translation_en", en},
          {"is_blank", false},
          {"handwriting", page == 2},
          {"legibility_notes", page == 3 ? json("Stamp covers part of the signature") : json(nullptr)}};
}

// Used for the full report and for its one-page copy alike. The entries refer to pages 1 and 2, so
// the full report should have at least two pages for those references to lead somewhere.
json labExtraction() {
  // nlohmann::json turns a braced list of pairs that start with a string into an object, which is
  // how these fields are written. json::array marks the lists explicitly, so that one with a
  // single entry remains a list. The entries cover full and sparse data: a month without a day
  // ("2024-06"), results with and without a flag or range, and an event with neither date nor
  // pages.
  return {
      {"title", "Blood count and biochemistry"},
      {"document_type", "lab_report"},
      {"specialty", "Hematology; Internal medicine"},
      {"provider_name", "MUDr. Jana Kováčová"},
      {"facility_name", "University Hospital Bratislava"},
      {"primary_date", "2024-03-05"},
      {"language", "sk"},
      {"summary_en",
       "Complete blood count and basic biochemistry taken at the hematology outpatient clinic. Hemoglobin "
       "and "
       "glucose are within range; leukocytes are mildly raised, suggesting a resolving infection. A repeat "
       "count is advised in three months."},
      {"dates",
       json::array(
           {{{"date", "2024-03-05"}, {"kind", "collection"}, {"description", "Blood drawn"}, {"page", 1}},
            {{"date", "2024-06"},
             {"kind", "follow_up_planned"},
             {"description", "Repeat blood count"},
             {"page", 2}}})},
      {"observations", json::array({{{"date", "2024-03-05"},
                                     {"page", 1},
                                     {"category", "lab"},
                                     {"name", "Hemoglobin"},
                                     {"name_original", "Hemoglobín"},
                                     {"value_text", "135"},
                                     {"value_num", 135},
                                     {"unit", "g/L"},
                                     {"ref_range", "120–160"},
                                     {"flag", "normal"}},
                                    {{"date", "2024-03-05"},
                                     {"page", 1},
                                     {"category", "lab"},
                                     {"name", "Leukocytes"},
                                     {"name_original", "Leukocyty"},
                                     {"value_text", "11.2"},
                                     {"value_num", 11.2},
                                     {"unit", "10^9/L"},
                                     {"ref_range", "4.0–10.0"},
                                     {"flag", "high"}},
                                    {{"date", "2024-03-05"},
                                     {"page", 2},
                                     {"category", "lab"},
                                     {"name", "Fasting glucose"},
                                     {"name_original", nullptr},
                                     {"value_text", "5.4"},
                                     {"value_num", 5.4},
                                     {"unit", "mmol/L"},
                                     {"ref_range", nullptr},
                                     {"flag", nullptr}}})},
      {"conditions", json::array({{{"name", "Leukocytosis"},
                                   {"name_original", "Leukocytóza"},
                                   {"icd10", "D72.8"},
                                   {"status", "suspected"},
                                   {"date", nullptr},
                                   {"page", 1}}})},
      {"medications", json::array({{{"name", "Ramipril"},
                                    {"dose", "5 mg"},
                                    {"frequency", "once daily"},
                                    {"route", "oral"},
                                    {"status", "current"},
                                    {"date", nullptr},
                                    {"page", 2}}})},
      {"procedures", json::array({{{"name", "Venous blood draw"}, {"date", "2024-03-05"}, {"page", 1}}})},
      {"events", json::array({{{"date", "2024-03-05"},
                               {"title", "Hematology outpatient visit"},
                               {"summary", "Blood taken for a full count and biochemistry."},
                               {"page_start", 1},
                               {"page_end", 2}},
                              {{"date", nullptr},
                               {"title", "Laboratory comment"},
                               {"summary", "The laboratory's note on the sample."},
                               {"page_start", nullptr},
                               {"page_end", nullptr}}})},
      {"checkups", json::array()}};
}

// Only "Prescription" is looked for; any other document that gets here receives the visit note's
// data. The lab reports are sorted out earlier, in answer().
json otherExtraction(const std::string& body) {
  if (body.find("Prescription") != std::string::npos) {
    return {{"title", "Prescription: Ramipril"},
            {"document_type", "prescription"},
            {"specialty", "Cardiology"},
            {"provider_name", "MUDr. Peter Horváth"},
            {"facility_name", nullptr},
            {"primary_date", "2023-11-20"},
            {"language", "sk"},
            {"summary_en", "Prescription for ramipril 5 mg once daily."},
            {"dates", json::array({{{"date", "2023-11-20"},
                                    {"kind", "prescription"},
                                    {"description", "Prescribed"},
                                    {"page", 1}}})},
            {"observations", json::array()},
            {"conditions", json::array()},
            {"medications", json::array({{{"name", "Ramipril"},
                                          {"dose", "5 mg"},
                                          {"frequency", "once daily"},
                                          {"route", nullptr},
                                          {"status", "started"},
                                          {"date", nullptr},
                                          {"page", 1}}})},
            {"procedures", json::array()},
            {"events", json::array()},
            {"checkups", json::array()}};
  }
  // Agrees with the note file written by writeDetailRecords: the same visit date and the same
  // 128/82. A blood pressure is two numbers, so it stands in value_text and value_num is null.
  return {
      {"title", "Cardiology follow-up"},
      {"document_type", "visit_note"},
      {"specialty", "Cardiology"},
      {"provider_name", "Dr. Samuel Reyes"},
      {"facility_name", "Westside Heart Clinic"},
      {"primary_date", "2022-06-01"},
      {"language", "en"},
      {"summary_en", "Follow-up after starting ramipril; blood pressure is controlled."},
      {"dates",
       json::array(
           {{{"date", "2022-06-01"}, {"kind", "visit"}, {"description", "Follow-up visit"}, {"page", 1}}})},
      {"observations", json::array({{{"date", "2022-06-01"},
                                     {"page", 1},
                                     {"category", "vital"},
                                     {"name", "Blood pressure"},
                                     {"name_original", nullptr},
                                     {"value_text", "128/82"},
                                     {"value_num", nullptr},
                                     {"unit", "mmHg"},
                                     {"ref_range", nullptr},
                                     {"flag", "normal"}}})},
      {"conditions", json::array({{{"name", "Hypertension"},
                                   {"name_original", nullptr},
                                   {"icd10", "I10"},
                                   {"status", "active"},
                                   {"date", nullptr},
                                   {"page", 1}}})},
      {"medications", json::array()},
      {"procedures", json::array()},
      {"events", json::array()},
      {"checkups", json::array()}};
}

// Depends only on the request and the page count and keeps no state, so the order in which
// requests arrive makes no difference to the replies.
FakeReply answer(const RecordedRequest& request, int labPages) {
  const std::string& body = request.body;
  // Checked before the kind of request is looked at, so both a transcription and an extraction for
  // this file would get the error.
  if (body.find(lipidName) != std::string::npos)
    return FakeReply::text(
        400,
        R"({"error":{"message":"The image could not be read: it is blank.","type":"invalid_request_error"}})");
  // The name of the requested output format tells a page transcription from an extraction;
  // whatever isn't a transcription is answered as an extraction.
  if (request.json["text"]["format"]["name"] == "page_transcription") {
    json page;
    if (body.find("Krvny") != std::string::npos) {
      page = labPage(requestedPage(body), labPages);
    } else if (body.find("Prescription") != std::string::npos) {
      page = {
          {"language", "sk"},
          {"transcription", "Rp.\nRamipril 5 mg tbl.\nD. S. 1-0-0 ráno\n\nMUDr. Peter Horváth"},
          {"translation_en", "Rx\nRamipril 5 mg tablets\nSig: one tablet every morning\n\nDr. Peter Horváth"},
          {"is_blank", false},
          {"handwriting", true},
          {"legibility_notes", nullptr}};
    } else {
      // Also the answer for any file that is neither a lab report nor the prescription: English,
      // hence no translation, and a placeholder as its text.
      page = {{"language", "en"},          {"transcription", "(copied from the file)"},
              {"translation_en", nullptr}, {"is_blank", false},
              {"handwriting", false},      {"legibility_notes", nullptr}};
    }
    // The page is dumped to a string first, because the model's structured answer travels as text
    // inside the response and not as nested JSON.
    return FakeReply::json(responseWithText(page.dump(), 1200, 350));
  }
  const json extraction = body.find("Krvny") != std::string::npos ? labExtraction() : otherExtraction(body);
  return FakeReply::json(responseWithText(extraction.dump(), 4000, 900));
}

// The lines are written without diacritics, while the accented wording comes from labPage. The
// first line carries the page number and the total, so each page has its own content, and a
// one-page file differs from page 1 of a longer one.
std::string labPdf(int pages) {
  PdfBuilder builder;
  for (int n = 1; n <= pages; ++n) {
    PdfBuilder::Page page;
    page.lines = {"Laboratorny vysledok, strana " + std::to_string(n) + " z " + std::to_string(pages),
                  "Pacient: Eva Marenova, nar. 1984",
                  "Hemoglobin 135 g/l (120-160)",
                  "Leukocyty 11.2 10^9/l (4.0-10.0)",
                  "Glukoza nalacno 5.4 mmol/l (3.9-5.6)",
                  "Zaver: mierna leukocytoza, kontrola o 3 mesiace."};
    builder.addPage(page);
  }
  return builder.build();
}

// Binary mode keeps the PDF bytes unchanged on every platform. The stream is a temporary, so the
// file is flushed and closed by the time the function returns.
void write(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

}  // namespace

// Needs the qpdf program and throws std::runtime_error when it fails. With labPages at 1 both lab
// files would be built from the same lines; a larger number keeps the copy distinct from the
// report.
DetailRecords writeDetailRecords(const fs::path& root, int labPages) {
  fs::create_directories(root);
  write(root / "Reports" / labName, labPdf(labPages));
  write(root / "Reports" / versionName, labPdf(1));
  write(root / "Reports" / lipidName,
        PdfBuilder().addPage({.lines = {"Lipid panel", "Cholesterol 5.9 mmol/l", "LDL 3.8 mmol/l"}}).build());
  // No wording is given to the photo; what the prescription says comes from answer().
  ImageSpec photo;
  photo.width = 900;
  photo.height = 1200;
  photo.frames = {{236, 232, 222, 255}};
  // writeImage and qpdf are handed their target paths directly, without the write() helper that
  // creates parent folders, so the folder is made here, as "Bank" is below.
  fs::create_directories(root / "Photos");
  writeImage(root / "Photos" / prescriptionName, photo);
  write(root / "Notes" / noteName,
        "Cardiology follow-up, 1 June 2022\n\nBlood pressure 128/82 mmHg on ramipril 5 mg.\n"
        "Plan: continue, check again in six months.\n");
  // The unprotected statement lies inside the library folder for a moment, so it has to be gone
  // before the scan, which could otherwise take it for another document.
  const fs::path plain = root / "plain.tmp";
  PdfBuilder().addPage({.lines = {"Insurance statement 2024", "Policy 4471-22"}}).write(plain);
  fs::create_directories(root / "Bank");
  // After --encrypt, qpdf expects the user password, the owner password and the key length in
  // bits; the "--" ends the encryption options, and the input and output files follow.
  const auto encrypted =
      platform::runChildProcess({"qpdf", "--encrypt", statementPassword, "owner-secret", "256", "--",
                                 plain.string(), (root / "Bank" / statementName).string()});
  // Comes before the check of qpdf's result, so the plain file is also removed when the encryption
  // failed and the function throws.
  fs::remove(plain);
  if (!encrypted.succeeded()) throw std::runtime_error("qpdf could not encrypt the statement");

  auto library = std::make_shared<Library>(LibraryPaths(root), false);
  // Has to follow the last file written and come before pendingIDs(), since the pipeline works
  // from what the library has recorded.
  library->scan();
  // Declared before the pipeline and therefore destroyed after it, so the server is there for as
  // long as the pipeline may send requests.
  FakeOpenAI fake;
  fake.setResponder([labPages](const RecordedRequest& request) { return answer(request, labPages); });
  Settings settings;
  settings.openaiAPIKey = "sk-fixture";
  settings.concurrency = 8;
  OpenAIClient::Settings client;
  client.baseURL = fake.baseURL();
  // Returns at once, so a pause that the client takes through this hook costs no real time.
  client.sleeper = [](std::chrono::duration<double>, std::stop_token) {};
  Pipeline pipeline(library, settings, client);
  DetailRecords ids;
  ids.labPages = labPages;
  for (const std::string& id : pipeline.pendingIDs()) {
    try {
      // The try is inside the loop, so an exception from one document doesn't keep the remaining
      // ones from being read.
      pipeline.process(id);
    } catch (const std::exception&) {
      // A failed or locked document keeps its status and message: that is what the fixture wants.
    }
  }
  // The six names are all different, so the first row is enough. A name that isn't in the library
  // gives an empty id instead of an exception.
  const auto idOf = [&](const std::string& name) {
    const auto rows = library->db().query("SELECT id FROM documents WHERE filename = ?", {name});
    return rows.empty() ? std::string() : rows.front().string("id").value_or("");
  };
  ids.labReport = idOf(labName);
  ids.labVersion = idOf(versionName);
  ids.prescription = idOf(prescriptionName);
  ids.statement = idOf(statementName);
  ids.lipidPanel = idOf(lipidName);
  ids.visitNote = idOf(noteName);
  // Done last, when both reports have been processed and looked up, so labVersion holds the id the
  // copy had as a document of its own.
  library->merge({ids.labReport, ids.labVersion}, ids.labReport);
  // The library, the server and the pipeline are local and end here; the caller is left with the
  // folder at root and these ids.
  return ids;
}

}  // namespace orvane::fixtures
