/*
 * Fills a records folder with many documents, a short e-mail conversation, imaging studies and a
 * health import, as if the application had already worked through them. The files are written
 * first, a library scan then creates their rows, and one transaction overwrites those rows with
 * made-up reading results. Values are picked by the remainder of the document number, so the same
 * counts give the same records. A separate function later changes one title and moves the
 * database's file times on, which looks like a write by someone else.
 */
#include "tests/support/sample_records.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/library/library.h"
#include "core/store/imaging_study.h"
#include "core/text/atomic_file.h"

namespace orvane::fixtures {

namespace {

// The three lists have 8, 5 and 4 entries and are stepped through by the same number, so a
// combination of title, provider and type comes back only after 40 documents.
constexpr std::array<const char*, 8> titles = {
    "Blood count and lipid panel", "Cardiology follow-up", "Discharge summary", "MRI knee report",
    "Vaccination record",          "Thyroid ultrasound",   "Dermatology visit", "Annual check-up with labs"};
constexpr std::array<const char*, 5> providers = {"Dr. Hana Novak", "Dr. Samuel Reyes", "City Clinic Lab",
                                                  "Dr. Ingrid Holm", "Westside Imaging"};
constexpr std::array<const char*, 4> types = {"lab_report", "visit_note", "imaging_report",
                                              "discharge_summary"};

// Of every 20 documents in a row, 15 are processed and each other status occurs once: 3, 23 and 43
// are new, for example.
const char* statusOf(int n) {
  switch (n % 20) {
    case 3:
      return "new";
    case 7:
      return "failed";
    case 11:
      return "locked";
    case 13:
      return "ignored";
    case 17:
      return "unsupported";
    default:
      return "processed";
  }
}

}  // namespace

void writeSampleRecords(const std::filesystem::path& root, const SampleRecords& sample) {
  std::filesystem::create_directories(root);
  // Real files found by a real scan, so that the application's own scan finds nothing new; the
  // reading results are then written straight into the rows.
  std::vector<std::string> names;
  for (int n = 0; n < sample.documents; ++n) {
    char name[64];
    // The folder year runs from 2012 to 2024 and then repeats, so document 13 is in Scans/2012
    // again. The number keeps each path unique, and the path is kept in names to find the row
    // later.
    std::snprintf(name, sizeof name, "Scans/%04d/document %05d.txt", 2012 + n % 13, n);
    names.emplace_back(name);
    std::filesystem::create_directories((root / name).parent_path());
    // Plain writes: thousands of fixture files need no sync each.
    std::ofstream(root / name) << "Document " << n << "\n";
  }
  // Two e-mails of one conversation, the second with an attachment.
  const auto mail = root / "Mail";
  std::filesystem::create_directories(mail);
  const std::array<std::pair<const char*, const char*>, 2> messages = {{
      {"2024-02-01 Lab results.txt",
       "E-mail from Clinic <lab@clinic.example>\nFrom: Clinic <lab@clinic.example>\n"
       "To: me@example.org\nDate: 1 Feb 2024\nSubject: Lab results\n\nHello\n"},
      {"2024-02-02 Re Lab results.txt",
       "E-mail from Clinic <lab@clinic.example>\nFrom: Clinic <lab@clinic.example>\nTo: me@example.org\n"
       "Date: 2 Feb 2024\nSubject: Re: Lab results\nAttachments: results.csv\n\nSee attached\n"},
  }};
  for (const auto& [name, text] : messages) text::writeFileAtomically(mail / name, text);
  // Carries the date of the second e-mail and the file name given in its Attachments line.
  text::writeFileAtomically(mail / "2024-02-02 - results.csv", "test,value\nHbA1c,5.4\n");
  Library library(LibraryPaths(root), false);
  // Has to come after the last file is written and before the updates: an UPDATE whose path
  // matches no row changes nothing and reports no error.
  library.scan();
  Database& db = library.db();
  // One transaction for everything spares a commit for each of the many rows.
  db.transaction([&] {
    for (int n = 0; n < sample.documents; ++n) {
      // The year is computed as for the folder, so both agree. Days stop at 28 to be valid in any
      // month. Document 30 gets 2016-07-03: 30 % 13 is 4, 30 % 12 is 6 and 30 % 28 is 2.
      const int year = 2012 + n % 13;
      const int month = 1 + n % 12;
      const int day = 1 + n % 28;
      char date[11];
      std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, day);
      // Documents 5, 28, 51 and so on have no date, to cover undated records.
      const bool dated = n % 23 != 5;
      // Documents 4, 13, 22 and so on get no title. Tags go to each fourth document, and as the
      // type list also has four entries, the tagged ones are all lab reports.
      db.run(
          "UPDATE documents SET page_count = ?, status = ?, title = ?, document_type = ?, provider = ?, "
          "doc_date = ?, doc_date_source = 'document', summary_en = ?, tags = ?, language = 'en' WHERE path "
          "= ?",
          {1 + n % 6, statusOf(n), n % 9 == 4 ? SQLParam() : SQLParam(titles[n % titles.size()]),
           types[n % types.size()], providers[n % providers.size()],
           dated ? SQLParam(std::string(date)) : SQLParam(), "A short summary of the document.",
           n % 4 == 0 ? SQLParam("cardiology,2024") : SQLParam(), names[n]});
    }
    for (int n = 0; n < sample.studies; ++n) {
      ImagingStudy study;
      study.id = "study-" + std::to_string(n);
      study.path = "Imaging/Study " + std::to_string(n);
      // Modality and body part follow the same parity: even studies are CT of the chest, odd ones
      // MR of the knee.
      study.modality = n % 2 ? "MR" : "CT";
      // The month stays between 1 and 9, which the fixed 0 before it relies on. Study 8 is dated
      // 2023-09-12 and study 9 is back at 2023-01-12.
      study.studyDate = "2023-0" + std::to_string(1 + n % 9) + "-12";
      study.bodyPart = n % 2 ? "KNEE" : "CHEST";
      // The body part has no column of its own in this statement, so only the JSON can bring it
      // into the row.
      db.run(
          "INSERT INTO imaging_studies (id, path, modality, study_date, detail_json) VALUES (?, ?, ?, ?, ?)",
          {study.id, study.path, study.modality, study.studyDate, study.toJSON()});
    }
    db.run(
        "INSERT INTO health_imports (file, file_size, file_mtime, export_date, imported_at, mode) "
        "VALUES ('export.zip', 1000, 0, '2024-03-05T14:22:10+01:00', '2024-03-06T00:00:00Z', 'full')");
  });
}

void touchSampleRecords(const std::filesystem::path& root) {
  const LibraryPaths paths(root);
  {
    // The inner block destroys the Library before the file times are moved, so its closing work
    // can't set them again afterwards. Document 0 is a fit target because it has a title;
    // appending to NULL would leave NULL. With a sample of no documents, nothing matches.
    Library library(paths, false);
    library.db().run(
        "UPDATE documents SET title = title || '.' WHERE path = 'Scans/2012/document 00000.txt'");
  }
  // Written a while after any write before it: its file times move on even where the file system
  // keeps them coarsely.
  const std::filesystem::path database = paths.databaseURL();
  // The -wal file beside the database may be absent, in which case reading its time fails and it
  // is skipped.
  for (const std::filesystem::path& file : {database, std::filesystem::path(database.string() + "-wal")}) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(file, error);
    // Two seconds are added to the file's own time, not to the current time, so the result is
    // later than before even if the clock reads the same.
    if (!error) std::filesystem::last_write_time(file, time + std::chrono::seconds(2), error);
  }
}

}  // namespace orvane::fixtures
