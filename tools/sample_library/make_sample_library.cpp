// Writes the sample library shipped with the application: the records folder of Lucia Benková, a
// fictional patient, with a dozen documents in Slovak and English and one small CT study. The
// documents are read by the real library scan and reading pipeline against the local fake
// OpenAI server, which gives the answers a model would, so every page file, extraction, Markdown
// reading and database row is exactly what the pipeline writes.
//
//   make_sample_library <output folder>
//
// The output folder is replaced as a whole.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/assistant/chat_agent.h"
#include "core/assistant/chat_store.h"
#include "core/imports/health_import.h"
#include "core/imports/table_import.h"
#include "core/library/library.h"
#include "core/mail/mail_import.h"
#include "core/reading/pipeline.h"
#include "core/reading/prompts.h"
#include "tests/support/dicom_builder.h"
#include "tests/support/fake_openai.h"
#include "tests/support/health_export.h"
#include "tests/support/pdf_builder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace orvane::sample {

// Both the pages that name the patient and the owner name saved in the mail rules come from this
// constant, so they cannot drift apart.
const std::string patient = "Lucia Benková";

// One measured value, from which labReport makes the printed line and observation() the extracted
// entry. The members are filled by position, so their order matters to the many brace lists below;
// those for vital signs go on to the seventh to replace "lab".
struct Result {
  std::string name;      // English name, as the model gives it
  std::string original;  // name on the report
  double value = 0;
  std::string unit;
  std::string range;
  std::string flag;  // "", "high", "low"
  std::string category = "lab";
};

// An empty translation means that the page is already in English, and pageAnswer then sends null
// for it. Where there is one, it is kept line for line with the printed text.
struct Page {
  std::vector<std::string> lines;        // as printed, in the document's language
  std::vector<std::string> translation;  // English, for Slovak pages
};

// Ties a PDF to the answers given for it. The path is relative to the records folder, and its file
// name is what the fake server recognises the document by, so no two documents may share a file
// name, even in different folders.
struct Document {
  std::string path;
  std::string language;
  std::vector<Page> pages;
  Extraction extraction;
};

// Empty lines inside the text survive: "a", "", "b" gives "a", a blank line and "b". Empty lines
// at the start vanish, because a separator is added only once there is text before it.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

// The local day `offset` days from the day the library is written, as "YYYY-MM-DD": blocks that
// must look recent whenever the sample is built date themselves by it.
std::string day(int offset) {
  // The shift is made in seconds and only then turned into a local calendar date. The buffer below
  // holds ten characters and the closing null.
  const std::time_t at = std::time(nullptr) + static_cast<std::time_t>(offset) * 86400;
  std::tm local{};
  localtime_r(&at, &local);
  char text[11];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return std::string(text);
}

// Prints a value as a report would. std::to_string gives six decimals, so 5.6 starts as "5.600000"
// and is cut to "5.6", while 120 goes from "120.000000" to "120." and then "120". The zeros of a
// whole number are kept, because the cut stops at the decimal point.
std::string number(double value) {
  std::string text = std::to_string(value);
  text.erase(text.find_last_not_of('0') + 1);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Turns a result into the entry the model would extract. The original name is set only where it
// differs from the English one, and an empty unit or range leaves its field unset instead of
// storing an empty text.
ExtractedObservation observation(const Result& r, const std::string& date, int page = 1) {
  ExtractedObservation o;
  o.date = date;
  o.page = page;
  o.category = r.category;
  o.name = r.name;
  if (!r.original.empty() && r.original != r.name) o.nameOriginal = r.original;
  // The value is stored as text and as a number. The text goes through number(), the same way as
  // the printed line, so 5.6 reads "5.6" on the page and in the extraction.
  o.valueText = number(r.value);
  o.valueNum = r.value;
  if (!r.unit.empty()) o.unit = r.unit;
  if (!r.range.empty()) o.refRange = r.range;
  // An empty flag in the tables means a value within range, and it is spelled out here as
  // "normal". The printed page marks only "high" and "low".
  o.flag = r.flag.empty() ? std::optional<std::string>("normal") : r.flag;
  return o;
}

// Always places the date on page 1. A date found on a later page is written out in full instead,
// as the surgical check-up on page 2 of the discharge letter is.
ExtractedDate dated(std::string date, std::string kind, std::string description) {
  return ExtractedDate{std::move(date), std::move(kind), std::move(description), 1};
}

// A lab report: the header, one printed line per result, and the extraction with every result.
Document labReport(std::string path, std::string language, std::string date, std::string lab,
                   std::string doctor, std::vector<Result> results, std::string title, std::string summary) {
  const bool sk = language == "sk";
  // Cuts the date by position, so it has to be a full YYYY-MM-DD: "2023-02-14" is printed as
  // "14.02.2023".
  const std::string shown = date.substr(8, 2) + "." + date.substr(5, 2) + "." + date.substr(0, 4);
  Page page;
  page.lines = {
      lab, sk ? "Výsledky laboratórneho vyšetrenia" : "Laboratory report",
      (sk ? "Pacient: " : "Patient: ") + patient + (sk ? ", nar. 14.06.1981" : ", born 14 June 1981"),
      (sk ? "Odber: " : "Collected: ") + shown + (sk ? "   Odosielajúci lekár: " : "   Requested by: ") +
          doctor,
      ""};
  if (sk) {
    page.translation = {lab, "Laboratory test results", "Patient: " + patient + ", born 14 June 1981",
                        "Collected: " + shown + "   Referring physician: " + doctor, ""};
  }
  // The Slovak page prints the original name and its translation the English one, with the same
  // number, range and mark. For instance, the total cholesterol of 6.8 mmol/l against "< 5.2" ends
  // in H in both.
  for (const Result& r : results) {
    const std::string mark = r.flag == "high" ? "  H" : r.flag == "low" ? "  L" : "";
    page.lines.push_back((sk ? r.original : r.name) + ":  " + number(r.value) + " " + r.unit + "   (" +
                         r.range + ")" + mark);
    if (sk)
      page.translation.push_back(r.name + ":  " + number(r.value) + " " + r.unit + "   (" + r.range + ")" +
                                 mark);
  }
  page.lines.push_back("");
  page.lines.push_back(sk ? "Validoval: RNDr. Marta Zelenayová" : "Validated by: Dr. Anna Reiter, MSc");
  // Two lines are added to the translation, the blank one included, to match the two added to the
  // page just above.
  if (sk) page.translation.insert(page.translation.end(), {"", "Validated by: RNDr. Marta Zelenayová"});

  Extraction e;
  e.title = std::move(title);
  e.documentType = "lab_report";
  e.specialty = "Laboratory medicine";
  e.providerName = doctor;
  e.facilityName = lab;
  e.primaryDate = date;
  e.language = language;
  e.summaryEn = std::move(summary);
  e.dates = {dated(date, "collection", "Blood sample taken")};
  // The observations come from the same list as the printed lines, so what the fake model "reads"
  // is what the PDF says. A change to a result reaches both.
  for (const Result& r : results) e.observations.push_back(observation(r, date));
  e.checkups = std::vector<ExtractedCheckup>{};
  // The path and language are moved only here, after the extraction has taken its own copy of the
  // language.
  return {std::move(path), std::move(language), {page}, std::move(e)};
}

// Builds the whole set in memory: the pages that become PDFs and the extractions the fake server
// returns for them. The entries quote one another's figures and dates, and the chat answer in
// run() quotes the LDL values, so a changed number has to be followed through to these places.
std::vector<Document> documents() {
  std::vector<Document> docs;
  const std::string gp = "MUDr. Tomáš Kollár";

  // The flags in these tables are typed by hand and must agree with value and range. Here HbA1c
  // 5.7 is over 5.6 and "high", while glucose at exactly 5.6 is still within its range and has
  // none.
  docs.push_back(labReport("Lab results/2023-02-14 Biochémia a krvný obraz.pdf", "sk", "2023-02-14",
                           "Labora Danubia, s.r.o., Bratislava", gp,
                           {{"Glucose (fasting)", "Glukóza nalačno", 5.6, "mmol/l", "3.9 - 5.6", ""},
                            {"HbA1c", "HbA1c", 5.7, "%", "4.0 - 5.6", "high"},
                            {"Total cholesterol", "Cholesterol celkový", 6.8, "mmol/l", "< 5.2", "high"},
                            {"LDL cholesterol", "LDL cholesterol", 4.6, "mmol/l", "< 3.0", "high"},
                            {"HDL cholesterol", "HDL cholesterol", 1.4, "mmol/l", "> 1.2", ""},
                            {"Triglycerides", "Triacylglyceroly", 1.9, "mmol/l", "< 1.7", "high"},
                            {"Creatinine", "Kreatinín", 68, "µmol/l", "45 - 84", ""},
                            {"Haemoglobin", "Hemoglobín", 132, "g/l", "120 - 160", ""}},
                           "Blood chemistry and blood count",
                           "Routine blood tests: raised total and LDL cholesterol and triglycerides, HbA1c "
                           "just above the normal range; "
                           "kidney function and blood count normal."));
  docs.push_back(labReport("Lab results/2023-09-05 Lipidový profil.pdf", "sk", "2023-09-05",
                           "Labora Danubia, s.r.o., Bratislava", gp,
                           {{"Total cholesterol", "Cholesterol celkový", 6.5, "mmol/l", "< 5.2", "high"},
                            {"LDL cholesterol", "LDL cholesterol", 4.4, "mmol/l", "< 3.0", "high"},
                            {"HDL cholesterol", "HDL cholesterol", 1.5, "mmol/l", "> 1.2", ""},
                            {"Triglycerides", "Triacylglyceroly", 1.7, "mmol/l", "< 1.7", ""},
                            {"HbA1c", "HbA1c", 5.6, "%", "4.0 - 5.6", ""}},
                           "Lipid profile",
                           "Follow-up lipid profile after dietary advice: LDL cholesterol still raised."));
  // The LDL value of 4.8 is the highest of the series. The GP note of a week later quotes it as
  // the reason for the statin, and the chat answer calls it the peak.
  docs.push_back(labReport(
      "Lab results/2024-03-11 Blood tests.pdf", "en", "2024-03-11", "Alder Diagnostics, Vienna",
      "Dr. Helen Marsh",
      {{"Glucose (fasting)", "Fasting glucose", 5.9, "mmol/L", "3.9 - 5.6", "high"},
       {"HbA1c", "HbA1c", 5.9, "%", "4.0 - 5.6", "high"},
       {"Total cholesterol", "Total cholesterol", 7.0, "mmol/L", "< 5.2", "high"},
       {"LDL cholesterol", "LDL cholesterol", 4.8, "mmol/L", "< 3.0", "high"},
       {"HDL cholesterol", "HDL cholesterol", 1.3, "mmol/L", "> 1.2", ""},
       {"Triglycerides", "Triglycerides", 2.1, "mmol/L", "< 1.7", "high"},
       {"Creatinine", "Creatinine", 70, "µmol/L", "45 - 84", ""},
       {"TSH", "TSH", 2.1, "mIU/L", "0.4 - 4.0", ""}},
      "Blood tests", "Lipids and fasting glucose raised; HbA1c in the prediabetic range; thyroid normal."));
  // The first panel after atorvastatin was started: LDL falls from 4.8 to 2.6, under the limit of
  // 3.0. The later panels have to stay under it too, since the chat answer says so.
  docs.push_back(
      labReport("Lab results/2024-10-02 Kontrola lipidov a glykémie.pdf", "sk", "2024-10-02",
                "Labora Danubia, s.r.o., Bratislava", gp,
                {{"Glucose (fasting)", "Glukóza nalačno", 5.5, "mmol/l", "3.9 - 5.6", ""},
                 {"HbA1c", "HbA1c", 5.7, "%", "4.0 - 5.6", "high"},
                 {"Total cholesterol", "Cholesterol celkový", 4.6, "mmol/l", "< 5.2", ""},
                 {"LDL cholesterol", "LDL cholesterol", 2.6, "mmol/l", "< 3.0", ""},
                 {"HDL cholesterol", "HDL cholesterol", 1.5, "mmol/l", "> 1.2", ""},
                 {"Triglycerides", "Triacylglyceroly", 1.3, "mmol/l", "< 1.7", ""},
                 {"Creatinine", "Kreatinín", 72, "µmol/l", "45 - 84", ""},
                 {"ALT", "ALT", 0.41, "µkat/l", "0.10 - 0.58", ""}},
                "Lipid and glucose check",
                "Six months on atorvastatin: cholesterol and LDL now within target, liver enzymes normal."));
  docs.push_back(labReport("Lab results/2025-04-22 Lipid panel.pdf", "en", "2025-04-22",
                           "Alder Diagnostics, Vienna", "Dr. Helen Marsh",
                           {{"Total cholesterol", "Total cholesterol", 4.3, "mmol/L", "< 5.2", ""},
                            {"LDL cholesterol", "LDL cholesterol", 2.3, "mmol/L", "< 3.0", ""},
                            {"HDL cholesterol", "HDL cholesterol", 1.6, "mmol/L", "> 1.2", ""},
                            {"Triglycerides", "Triglycerides", 1.2, "mmol/L", "< 1.7", ""},
                            {"HbA1c", "HbA1c", 5.5, "%", "4.0 - 5.6", ""},
                            {"Glucose (fasting)", "Fasting glucose", 5.3, "mmol/L", "3.9 - 5.6", ""}},
                           "Lipid panel",
                           "Lipids well controlled on atorvastatin; HbA1c back within the normal range."));

  {  // Discharge letter after gallbladder surgery, two pages.
    // Path and language are set now; the empty braces are the page list and the extraction, which
    // are filled below.
    Document d{"Hospital/2023-06-20 Prepúšťacia správa.pdf", "sk", {}, {}};
    // A page is two lists, first the printed lines and then their translation. Both have nine
    // lines here, blank one included, so they can be compared line by line.
    d.pages.push_back(
        {{"Univerzitná nemocnica Dunajská, Chirurgická klinika", "PREPÚŠŤACIA SPRÁVA",
          "Pacientka: " + patient + ", nar. 14.06.1981", "Hospitalizácia: 18.06.2023 - 20.06.2023", "",
          "Diagnóza: K80.2 Cholecystolitiáza bez cholecystitídy",
          "Výkon: 19.06.2023 laparoskopická cholecystektómia",
          "Priebeh: bez komplikácií, rana pokojná, afebrilná.", "TK 124/78 mmHg, pulz 72/min."},
         {"Dunajská University Hospital, Department of Surgery", "DISCHARGE LETTER",
          "Patient: " + patient + ", born 14 June 1981", "Admission: 18 June 2023 - 20 June 2023", "",
          "Diagnosis: K80.2 Gallstones without cholecystitis",
          "Procedure: 19 June 2023 laparoscopic cholecystectomy",
          "Course: uncomplicated, wound calm, no fever.", "BP 124/78 mmHg, pulse 72/min."}});
    // What is extracted from this second page carries page number 2 below: the paracetamol and the
    // surgical check-up.
    d.pages.push_back(
        {{"Odporúčania:", "Šetriaca diéta 4 týždne, nezdvíhať bremená nad 5 kg.",
          "Paracetamol 500 mg pri bolesti, max. 4x denne.",
          "Kontrola u chirurga 04.07.2023, odstránenie stehov.", "", "MUDr. Peter Hudec, primár"},
         {"Recommendations:", "Light diet for 4 weeks, no lifting over 5 kg.",
          "Paracetamol 500 mg for pain, at most 4 times a day.",
          "Surgical check-up on 4 July 2023, removal of stitches.", "",
          "Dr. Peter Hudec, head of department"}});
    // A reference, so the fields are filled inside the document itself, which must not be moved
    // into the list until this is done.
    Extraction& e = d.extraction;
    e.title = "Discharge letter after gallbladder removal";
    e.documentType = "discharge_summary";
    e.specialty = "Surgery";
    e.providerName = "MUDr. Peter Hudec";
    e.facilityName = "Univerzitná nemocnica Dunajská";
    e.primaryDate = "2023-06-20";
    e.language = "sk";
    e.summaryEn =
        "Three-day stay for symptomatic gallstones; laparoscopic removal of the gallbladder on 19 June "
        "2023 without complications. Light diet, paracetamol as needed, stitches out on 4 July.";
    // The last entry is written out because dated() would place it on page 1, whereas the check-up
    // is printed on page 2.
    e.dates = {dated("2023-06-18", "admission", "Admitted to surgery"),
               dated("2023-06-19", "procedure", "Laparoscopic cholecystectomy"),
               dated("2023-06-20", "discharge", "Discharged home"),
               {"2023-07-04", "follow_up_planned", "Surgical check-up, removal of stitches", 2}};
    e.events = {
        {"2023-06-18", "Hospital stay for gallstones", "Admitted for planned gallbladder surgery.", 1, 2}};
    // The empty strings are the range and the flag: no range is stored and the flag becomes
    // "normal". The seventh value files the reading as a vital sign instead of a laboratory
    // result.
    e.observations = {
        observation({"Blood pressure systolic", "TK", 124, "mmHg", "", "", "vital"}, "2023-06-20"),
        observation({"Blood pressure diastolic", "TK", 78, "mmHg", "", "", "vital"}, "2023-06-20"),
        observation({"Heart rate", "pulz", 72, "/min", "", "", "vital"}, "2023-06-20")};
    // The same code K80.2 appears as "active" in the ultrasound report of 2023-05-30. Here it is
    // "resolved" as of the operation on 2023-06-19, so the two documents give one condition with a
    // course.
    e.conditions = {{"Gallstones without cholecystitis", "Cholecystolitiáza bez cholecystitídy", "K80.2",
                     "resolved", "2023-06-19", 1}};
    e.medications = {{"Paracetamol", "500 mg", "as needed, at most 4 times a day", "oral", "recommended",
                      "2023-06-20", 2}};
    e.procedures = {{"Laparoscopic cholecystectomy", "2023-06-19", 1}};
    e.checkups = std::vector<ExtractedCheckup>{};
    docs.push_back(std::move(d));
  }
  {
    Document d{"Visits/2024-03-18 GP visit.pdf", "en", {}, {}};
    // The empty second list marks a page without a translation, as its text is English already.
    d.pages.push_back(
        {{"Riverside Family Practice, Bratislava", "Consultation note - 18 March 2024",
          "Patient: " + patient + ", born 14 June 1981", "",
          "Reason: review of blood tests from 11 March 2024.",
          "LDL cholesterol 4.8 mmol/L despite a year of dietary changes. Father had a heart attack at 58.",
          "BP 132/84 mmHg, pulse 70/min, weight 71.5 kg, height 168 cm.", "",
          "Assessment: primary hypercholesterolaemia (E78.0); prediabetes (R73.0).",
          "Plan: start atorvastatin 20 mg once daily in the evening.",
          "Repeat lipids and liver tests in 6 months.", "", "Dr. Tomas Kollar"},
         {}});
    Extraction& e = d.extraction;
    e.title = "GP review: starting a statin";
    e.documentType = "visit_note";
    e.specialty = "General practice";
    e.providerName = "MUDr. Tomáš Kollár";
    e.facilityName = "Riverside Family Practice";
    e.primaryDate = "2024-03-18";
    e.language = "en";
    e.summaryEn =
        "Review of raised cholesterol with a family history of early heart disease; atorvastatin 20 mg "
        "started, lipids and liver tests to be repeated in six months.";
    // The planned date is worked out from the note: "in 6 months" after 2024-03-18 gives
    // 2024-09-18.
    e.dates = {dated("2024-03-18", "visit", "GP consultation"),
               dated("2024-09-18", "follow_up_planned", "Repeat lipids and liver tests")};
    e.observations = {
        observation({"Blood pressure systolic", "BP", 132, "mmHg", "", "", "vital"}, "2024-03-18"),
        observation({"Blood pressure diastolic", "BP", 84, "mmHg", "", "", "vital"}, "2024-03-18"),
        observation({"Heart rate", "pulse", 70, "/min", "", "", "vital"}, "2024-03-18"),
        observation({"Weight", "weight", 71.5, "kg", "", "", "vital"}, "2024-03-18"),
        observation({"Height", "height", 168, "cm", "", "", "measurement"}, "2024-03-18")};
    // std::nullopt stands for the original name, because the document already uses the English
    // one.
    e.conditions = {{"Primary hypercholesterolaemia", std::nullopt, "E78.0", "active", "2024-03-18", 1},
                    {"Prediabetes", std::nullopt, "R73.0", "active", "2024-03-18", 1}};
    // The drug is "started" here and "current" in the later documents, under the same name and
    // strength, so that the entries can be followed as one medication.
    e.medications = {
        {"Atorvastatin", "20 mg", "once daily in the evening", "oral", "started", "2024-03-18", 1}};
    e.checkups = std::vector<ExtractedCheckup>{};
    docs.push_back(std::move(d));
  }
  {
    Document d{"Prescriptions/2024-03-18 Lekársky predpis.pdf", "sk", {}, {}};
    // Issued on the day of the GP visit and for the same drug and dose. Page and translation have
    // eight lines each.
    d.pages.push_back({{"LEKÁRSKY PREDPIS", "Poisťovňa: 25   Pacientka: " + patient + ", nar. 14.06.1981",
                        "Rp.", "Atorvastatin 20 mg tbl. flm. 30 ks", "S: 1 tbl. večer", "",
                        "Dátum: 18.03.2024", "MUDr. Tomáš Kollár, všeobecný lekár pre dospelých"},
                       {"PRESCRIPTION", "Insurer: 25   Patient: " + patient + ", born 14 June 1981", "Rx",
                        "Atorvastatin 20 mg film-coated tablets, 30", "Sig: 1 tablet in the evening", "",
                        "Date: 18 March 2024", "Dr. Tomáš Kollár, general practitioner"}});
    Extraction& e = d.extraction;
    e.title = "Prescription: atorvastatin 20 mg";
    e.documentType = "prescription";
    e.specialty = "General practice";
    e.providerName = "MUDr. Tomáš Kollár";
    // No facility is set for this document, since the page names only the doctor and the insurer.
    e.primaryDate = "2024-03-18";
    e.language = "sk";
    e.summaryEn = "Prescription for atorvastatin 20 mg, one tablet every evening.";
    e.dates = {dated("2024-03-18", "prescription", "Atorvastatin prescribed")};
    e.medications = {
        {"Atorvastatin", "20 mg", "1 tablet in the evening", "oral", "current", "2024-03-18", 1}};
    e.checkups = std::vector<ExtractedCheckup>{};
    docs.push_back(std::move(d));
  }
  {
    Document d{"Visits/2024-05-07 Kardiologické vyšetrenie.pdf", "sk", {}, {}};
    d.pages.push_back(
        {{"Kardiologická ambulancia Dr. Šimko, Bratislava", "KARDIOLOGICKÉ VYŠETRENIE - 07.05.2024",
          "Pacientka: " + patient + ", nar. 14.06.1981", "",
          "Dôvod: hypercholesterolémia, otec IM v 58 rokoch.", "TK 128/82 mmHg, P 68/min, pravidelný.",
          "EKG: sínusový rytmus, bez ischemických zmien.",
          "ECHO: normálna veľkosť a funkcia ĽK, EF 62 %, chlopne bez patológie.", "",
          "Záver: bez známok štrukturálneho ochorenia srdca. Pokračovať v liečbe statínom.",
          "Kontrola o 2 roky.", "MUDr. Juraj Šimko"},
         {"Cardiology outpatient clinic Dr. Šimko, Bratislava", "CARDIOLOGY EXAMINATION - 7 May 2024",
          "Patient: " + patient + ", born 14 June 1981", "",
          "Reason: high cholesterol, father had a heart attack at 58.",
          "BP 128/82 mmHg, pulse 68/min, regular.", "ECG: sinus rhythm, no ischaemic changes.",
          "Echocardiography: normal left ventricular size and function, EF 62 %, valves normal.", "",
          "Conclusion: no sign of structural heart disease. Continue the statin.", "Check-up in 2 years.",
          "Dr. Juraj Šimko"}});
    Extraction& e = d.extraction;
    e.title = "Cardiology examination with echocardiography";
    e.documentType = "visit_note";
    e.specialty = "Cardiology";
    e.providerName = "MUDr. Juraj Šimko";
    e.facilityName = "Kardiologická ambulancia Dr. Šimko";
    e.primaryDate = "2024-05-07";
    e.language = "sk";
    e.summaryEn =
        "Cardiology check because of high cholesterol and family history: normal ECG and echocardiogram "
        "(EF 62 %). Continue atorvastatin; next check in two years.";
    // The follow-up is given as "2026-05", because "in 2 years" after 2024-05-07 settles the month
    // but no day. Dates in the extraction may therefore be cut short after the month or, as in the
    // vaccination record, after the year.
    e.dates = {dated("2024-05-07", "visit", "Cardiology examination"),
               dated("2026-05", "follow_up_planned", "Cardiology check-up in 2 years")};
    e.observations = {
        observation({"Blood pressure systolic", "TK", 128, "mmHg", "", "", "vital"}, "2024-05-07"),
        observation({"Blood pressure diastolic", "TK", 82, "mmHg", "", "", "vital"}, "2024-05-07"),
        observation({"Heart rate", "P", 68, "/min", "", "", "vital"}, "2024-05-07"),
        observation({"Ejection fraction", "EF", 62, "%", "55 - 70", "", "measurement"}, "2024-05-07")};
    e.conditions = {{"Hypercholesterolaemia", "Hypercholesterolémia", "E78.0", "active", "2024-05-07", 1}};
    e.medications = {{"Atorvastatin", "20 mg", "once daily", "oral", "current", "2024-05-07", 1}};
    e.procedures = {{"Electrocardiogram", "2024-05-07", 1}, {"Echocardiography", "2024-05-07", 1}};
    // The interval is given twice, as a number of months and in words: 24 goes with "every 2
    // years". The date after it is when the check was last done, from which the next one can be
    // worked out.
    e.checkups = std::vector<ExtractedCheckup>{
        {"Cardiology check-up", "Kardiologická kontrola", 24, "every 2 years", "2024-05-07", "heart", 1}};
    docs.push_back(std::move(d));
  }
  {
    Document d{"Imaging reports/2023-05-30 Abdominal ultrasound.pdf", "en", {}, {}};
    d.pages.push_back(
        {{"Danube Imaging Centre, Bratislava", "ULTRASOUND OF THE ABDOMEN - 30 May 2023",
          "Patient: " + patient + ", born 14 June 1981", "",
          "Indication: recurrent pain in the right upper abdomen after meals.",
          "Liver of normal size and echotexture. Bile ducts not dilated.",
          "Gallbladder: several mobile stones up to 14 mm, wall 2 mm, no pericholecystic fluid.",
          "Pancreas, spleen and both kidneys unremarkable.", "",
          "Conclusion: cholecystolithiasis without signs of inflammation. Surgical referral advised.",
          "Dr. Eva Lacková, radiologist"},
         {}});
    Extraction& e = d.extraction;
    e.title = "Abdominal ultrasound: gallstones";
    e.documentType = "imaging_report";
    e.specialty = "Radiology";
    e.providerName = "MUDr. Eva Lacková";
    e.facilityName = "Danube Imaging Centre";
    e.primaryDate = "2023-05-30";
    e.language = "en";
    e.summaryEn =
        "Several gallstones up to 14 mm without inflammation; other abdominal organs normal. Referral to "
        "surgery advised.";
    e.dates = {dated("2023-05-30", "imaging", "Abdominal ultrasound")};
    // Still "active" at this date; the discharge letter three weeks later closes it.
    e.conditions = {{"Gallstones", std::nullopt, "K80.2", "active", "2023-05-30", 1}};
    e.procedures = {{"Abdominal ultrasound", "2023-05-30", 1}};
    e.checkups = std::vector<ExtractedCheckup>{};
    docs.push_back(std::move(d));
  }
  {
    Document d{"Vaccination record.pdf", "en", {}, {}};
    // One line per vaccination, oldest first. The dates below repeat these rows in the same order,
    // so a row added here needs an entry there.
    d.pages.push_back({{"VACCINATION RECORD", "Name: " + patient + "   Date of birth: 14 June 1981", "",
                        "12 Oct 2019   Tetanus, diphtheria, pertussis (Boostrix)   lot AC52B   Dr. T. Kollar",
                        "27 Apr 2021   COVID-19 (Comirnaty), dose 1   lot FE2090",
                        "08 Jun 2021   COVID-19 (Comirnaty), dose 2   lot FF0681",
                        "14 Apr 2022   Tick-borne encephalitis (FSME-Immun), booster",
                        "18 Oct 2023   Influenza 2023/24 (Vaxigrip Tetra)   Dr. T. Kollar",
                        "21 Oct 2024   Influenza 2024/25 (Vaxigrip Tetra)   Dr. T. Kollar", "",
                        "Next tetanus booster due: 2029"},
                       {}});
    Extraction& e = d.extraction;
    e.title = "Vaccination record";
    e.documentType = "vaccination";
    e.providerName = "MUDr. Tomáš Kollár";
    // A record that covers several years is dated by its newest row, the influenza vaccination of
    // October 2024, and not by its first.
    e.primaryDate = "2024-10-21";
    e.language = "en";
    e.summaryEn =
        "Vaccinations from 2019 to 2024: tetanus booster, two COVID-19 doses, tick-borne encephalitis "
        "booster and yearly influenza. Next tetanus booster due in 2029.";
    // Six vaccinations and the one that is due. The last is just "2029", as the page gives only
    // the year: ten years after the booster of 2019.
    e.dates = {dated("2019-10-12", "vaccination", "Tetanus, diphtheria, pertussis booster"),
               dated("2021-04-27", "vaccination", "COVID-19 vaccine, dose 1"),
               dated("2021-06-08", "vaccination", "COVID-19 vaccine, dose 2"),
               dated("2022-04-14", "vaccination", "Tick-borne encephalitis booster"),
               dated("2023-10-18", "vaccination", "Influenza vaccine 2023/24"),
               dated("2024-10-21", "vaccination", "Influenza vaccine 2024/25"),
               dated("2029", "follow_up_planned", "Tetanus booster due")};
    e.procedures = {{"Tetanus, diphtheria and pertussis vaccination", "2019-10-12", 1},
                    {"Influenza vaccination", "2024-10-21", 1}};
    // 120 months are the ten years between tetanus boosters and 12 the yearly influenza
    // vaccination. Each counts from the newest matching row above.
    e.checkups = std::vector<ExtractedCheckup>{
        {"Tetanus booster", std::nullopt, 120, "every 10 years", "2019-10-12", "vaccination", 1},
        {"Influenza vaccination", std::nullopt, 12, "every autumn", "2024-10-21", "vaccination", 1}};
    docs.push_back(std::move(d));
  }
  {
    Document d{"Visits/2025-01-15 Preventívna prehliadka.pdf", "sk", {}, {}};
    d.pages.push_back(
        {{"Ambulancia všeobecného lekára MUDr. Tomáš Kollár", "PREVENTÍVNA PREHLIADKA - 15.01.2025",
          "Pacientka: " + patient + ", nar. 14.06.1981", "",
          "TK 126/80 mmHg, P 66/min, hmotnosť 69.8 kg, výška 168 cm, BMI 24.7.",
          "Lieky: Atorvastatin 20 mg 1-0-0 večer, dobre tolerovaný.",
          "Odporúčaná mamografia (každé 2 roky) a gynekologická prehliadka (raz ročne).",
          "Ďalšia preventívna prehliadka o 2 roky."},
         {"General practitioner's surgery Dr. Tomáš Kollár", "PREVENTIVE CHECK-UP - 15 January 2025",
          "Patient: " + patient + ", born 14 June 1981", "",
          "BP 126/80 mmHg, pulse 66/min, weight 69.8 kg, height 168 cm, BMI 24.7.",
          "Medication: atorvastatin 20 mg in the evening, well tolerated.",
          "Mammography (every 2 years) and gynaecological check-up (yearly) recommended.",
          "Next preventive check-up in 2 years."}});
    Extraction& e = d.extraction;
    e.title = "Preventive check-up";
    e.documentType = "visit_note";
    e.specialty = "General practice";
    e.providerName = "MUDr. Tomáš Kollár";
    e.primaryDate = "2025-01-15";
    e.language = "sk";
    e.summaryEn =
        "Routine preventive check-up: blood pressure and weight normal, atorvastatin well tolerated. "
        "Mammography and gynaecology check-ups recommended.";
    e.dates = {dated("2025-01-15", "visit", "Preventive check-up"),
               dated("2027-01", "follow_up_planned", "Next preventive check-up")};
    // The BMI has to fit the printed weight and height: 69.8 kg divided by 1.68 m squared is 24.7.
    // It is filed as a measurement with its own range, beside the vital signs.
    e.observations = {
        observation({"Blood pressure systolic", "TK", 126, "mmHg", "", "", "vital"}, "2025-01-15"),
        observation({"Blood pressure diastolic", "TK", 80, "mmHg", "", "", "vital"}, "2025-01-15"),
        observation({"Heart rate", "P", 66, "/min", "", "", "vital"}, "2025-01-15"),
        observation({"Weight", "hmotnosť", 69.8, "kg", "", "", "vital"}, "2025-01-15"),
        observation({"BMI", "BMI", 24.7, "kg/m2", "18.5 - 25", "", "measurement"}, "2025-01-15")};
    e.medications = {
        {"Atorvastatin", "20 mg", "once daily in the evening", "oral", "current", "2025-01-15", 1}};
    // Mammography and the gynaecological check-up have no date, because the page recommends them
    // without saying when they were last done. The preventive check-up itself counts from this
    // visit, and 24 months later is the 2027-01 given above.
    e.checkups = std::vector<ExtractedCheckup>{
        {"Preventive check-up", "Preventívna prehliadka", 24, "every 2 years", "2025-01-15", "general", 1},
        {"Mammography", "Mamografia", 24, "every 2 years", std::nullopt, "breast", 1},
        {"Gynaecological check-up", "Gynekologická prehliadka", 12, "yearly", std::nullopt, "gynaecology",
         1}};
    docs.push_back(std::move(d));
  }

  // Labs & Vitals: earlier blood tests of the same patient (lipid panels, blood counts, HbA1c and
  // fasting glucose, some out of range), so the list is full and a measurement has a chart.
  {
    // The doubles are filled by position from the rows below, so the member order and the column
    // order must change together.
    struct Draw {
      const char* date;
      double a1c, glucose, cholesterol, ldl, hdl, triglycerides, haemoglobin, wbc, platelets;
    };
    // The row of 2021-11-23 is the one with an abnormal blood count: haemoglobin 118 is below 120
    // and comes out "low", and white cells of 11.2 are above 10.0 and come out "high".
    const Draw draws[] = {{"2020-05-12", 5.4, 5.2, 5.9, 3.6, 1.5, 1.4, 134, 6.1, 251},
                          {"2021-03-09", 5.5, 5.4, 6.2, 3.9, 1.4, 1.6, 129, 7.4, 238},
                          {"2021-11-23", 5.8, 5.9, 6.5, 4.2, 1.3, 1.8, 118, 11.2, 262},
                          {"2022-06-14", 5.6, 5.7, 6.4, 4.3, 1.4, 1.7, 124, 6.8, 244},
                          {"2025-10-07", 5.6, 5.8, 4.4, 2.4, 1.6, 1.1, 131, 5.9, 229}};
    // Works out the flag instead of having it typed. The limits themselves count as normal, so
    // HbA1c 5.6 against 4.0 to 5.6 gives no flag and 5.8 gives "high". A range open on one side
    // passes a bound no row reaches: 0 below for "< 3.0", 99 above for "> 1.2".
    auto flag = [](double v, double low, double high) {
      return v < low ? std::string("low") : v > high ? std::string("high") : std::string();
    };
    for (const Draw& d : draws) {
      // The date goes into the file name, which keeps the names of these otherwise alike reports
      // apart.
      docs.push_back(labReport(
          std::string("Lab results/") + d.date + " Blood count and metabolic panel.pdf", "en", d.date,
          "Alder Diagnostics, Vienna", "Dr. Helen Marsh",
          {{"HbA1c", "HbA1c", d.a1c, "%", "4.0 - 5.6", flag(d.a1c, 4.0, 5.6)},
           {"Glucose (fasting)", "Fasting glucose", d.glucose, "mmol/L", "3.9 - 5.6",
            flag(d.glucose, 3.9, 5.6)},
           {"Total cholesterol", "Total cholesterol", d.cholesterol, "mmol/L", "< 5.2",
            flag(d.cholesterol, 0, 5.2)},
           {"LDL cholesterol", "LDL cholesterol", d.ldl, "mmol/L", "< 3.0", flag(d.ldl, 0, 3.0)},
           {"HDL cholesterol", "HDL cholesterol", d.hdl, "mmol/L", "> 1.2", flag(d.hdl, 1.2, 99)},
           {"Triglycerides", "Triglycerides", d.triglycerides, "mmol/L", "< 1.7",
            flag(d.triglycerides, 0, 1.7)},
           {"Haemoglobin", "Haemoglobin", d.haemoglobin, "g/L", "120 - 160", flag(d.haemoglobin, 120, 160)},
           {"WBC", "Leukocytes", d.wbc, "10^9/L", "4.0 - 10.0", flag(d.wbc, 4.0, 10.0)},
           {"Platelets", "Platelets", d.platelets, "10^9/L", "150 - 400", flag(d.platelets, 150, 400)}},
          "Blood count and metabolic panel", "Routine blood count, glucose metabolism and lipids."));
    }
  }

  // ---- Conditions & Meds, Timeline and Search: a diabetes course whose metformin dose changes
  // over three visits, with the conditions it brings, and a dental check-up falling due within the
  // next months with an upcoming follow-up (dated from the day the library is written, so the
  // timeline shows "book now" and an "upcoming" appointment whenever it is built). ----
  {
    // All members are text, as they go straight into printed lines. The date comes in two
    // spellings, which must name the same day. The member called glucose holds the HbA1c
    // percentage, and it is turned into a number only for the observation.
    struct Visit {
      std::string path, date, shown, dose, frequency, status, glucose, title, summary;
    };
    // The course is 500 mg once daily, 1000 mg once daily, then 1000 mg twice daily. At the last
    // visit only the frequency changes, and the status is still "changed".
    const std::vector<Visit> visits{
        {"Visits/2024-03-12 Diabetologická ambulancia.pdf", "2024-03-12", "12.03.2024", "500 mg",
         "once daily", "started", "7.4", "Diabetology: type 2 diabetes diagnosed",
         "New type 2 diabetes (HbA1c 7.4 %). Metformin 500 mg once daily started; diet advice given."},
        {"Visits/2024-09-17 Kontrola diabetológ.pdf", "2024-09-17", "17.09.2024", "1000 mg", "once daily",
         "changed", "6.9", "Diabetology follow-up: metformin increased",
         "HbA1c 6.9 %, still above target. Metformin raised to 1000 mg daily; blood pressure 142/88, "
         "ramipril "
         "started."},
        {"Visits/2025-06-20 Kontrola diabetológ.pdf", "2025-06-20", "20.06.2025", "1000 mg", "twice daily",
         "changed", "6.3", "Diabetology follow-up: twice-daily metformin",
         "HbA1c 6.3 %. Metformin 1000 mg now twice daily with meals; ramipril continued, blood pressure at "
         "goal."}};
    for (const Visit& v : visits) {
      Document d{v.path, "sk", {}, {}};
      d.pages.push_back(
          {{"Diabetologická ambulancia MUDr. Jana Šimková", "KONTROLA - " + v.shown,
            "Pacientka: " + patient + ", nar. 14.06.1981", "", "Dg.: Diabetes mellitus 2. typu (E11.9)",
            "HbA1c " + v.glucose + " %", "Liečba: Metformin " + v.dose + " (" + v.frequency + ")"},
           {"Diabetology clinic Dr. Jana Šimková", "FOLLOW-UP - " + v.date, "Patient: " + patient, "",
            "Diagnosis: type 2 diabetes mellitus (E11.9)", "HbA1c " + v.glucose + " %",
            "Treatment: metformin " + v.dose + " " + v.frequency}});
      Extraction& e = d.extraction;
      e.title = v.title;
      e.documentType = "visit_note";
      e.specialty = "Diabetology";
      e.providerName = "MUDr. Jana Šimková";
      e.primaryDate = v.date;
      e.language = "sk";
      e.summaryEn = v.summary;
      e.dates = {dated(v.date, "visit", v.title)};
      // The flag can be fixed as "high" because the three values 7.4, 6.9 and 6.3 all lie above
      // 5.6. A new visit with a value in range would need its own flag.
      e.observations = {
          observation({"HbA1c", "HbA1c", std::stod(v.glucose), "%", "4.0 - 5.6", "high"}, v.date)};
      e.conditions = {
          {"Type 2 diabetes mellitus", "Diabetes mellitus 2. typu", "E11.9", "active", v.date, 1}};
      e.medications = {{"Metformin", v.dose, v.frequency, "oral", v.status, v.date, 1}};
      // High blood pressure is first found at the second visit, so the first one is left without
      // it and without ramipril. The test compares date strings, which have to match the table
      // above.
      if (v.date != "2024-03-12") {
        e.conditions.push_back(
            {"Essential hypertension", "Artériová hypertenzia", "I10", "active", v.date, 1});
        // Started at the visit of 2024-09-17 and merely continued at the one of 2025-06-20.
        e.medications.push_back({"Ramipril", "5 mg", "once daily", "oral",
                                 v.date == "2024-09-17" ? "started" : "current", v.date, 1});
      }
      e.checkups = std::vector<ExtractedCheckup>{};
      docs.push_back(std::move(d));
    }
    // The offsets make the check-up fall due soon after the build. Built on 2025-06-15, the last
    // visit is 2025-01-16, six months later is 2025-07-16, and the booked gum check falls a week
    // before that, on 2025-07-09.
    const std::string last = day(-150);
    const std::string next = day(24);
    Document d{"Visits/" + last + " Zubná prehliadka.pdf", "sk", {}, {}};
    d.pages.push_back({{"Zubná ambulancia MUDr. Peter Hudák", "PREVENTÍVNA PREHLIADKA - " + last,
                        "Pacientka: " + patient, "", "Bez nálezu kazu. Odstránený zubný kameň.",
                        "Ďalšia prehliadka o 6 mesiacov, kontrola ďasien " + next + " o 9:30."},
                       {"Dental surgery Dr. Peter Hudák", "PREVENTIVE CHECK-UP - " + last,
                        "Patient: " + patient, "", "No caries found. Tartar removed.",
                        "Next check-up in 6 months; gum check on " + next + " at 9:30."}});
    Extraction& e = d.extraction;
    e.title = "Dental check-up";
    e.documentType = "visit_note";
    e.specialty = "Dentistry";
    e.providerName = "MUDr. Peter Hudák";
    e.primaryDate = last;
    e.language = "sk";
    e.summaryEn = "Preventive dental check-up without caries; tartar removed. Gum check booked.";
    // The date field holds only the day, so the hour of the appointment goes into the description.
    e.dates = {dated(last, "visit", "Dental check-up"), dated(next, "follow_up_planned", "Gum check 9:30")};
    e.procedures = {{"Dental scaling", last, 1}};
    e.checkups = std::vector<ExtractedCheckup>{
        {"Dental check-up", "Zubná prehliadka", 6, "every 6 months", last, "dental", 1}};
    docs.push_back(std::move(d));
  }

  // ---- Visit summary and data quality ----
  // A recent cardiology visit with a planned test, dated from the day the library is made, so the
  // visit summary always has a visit of the past year and a planned item; and an undated,
  // partly illegible note with a misread pulse, so the data-quality review has findings to show.
  {
    // This visit must stay earlier than the recent lab report further down, which is dated 12 days
    // back: the results "since your visit" are those after day -45.
    const std::string visit = day(-45);
    const std::string planned = day(60);
    // The file name has no date in it, so it stays the same whichever day the library is built,
    // unlike that of the dental visit above.
    Document d{"Visits/Cardiology follow-up.pdf", "en", {}, {}};
    d.pages.push_back(
        {{"Heartline Cardiology, Dr. Nora Weiss", "OUTPATIENT VISIT - " + visit,
          "Patient: " + patient + ", born 14 June 1981", "",
          "Palpitations in the evening for two months, no chest pain.",
          "BP 142/88 mmHg, pulse 78/min, ECG sinus rhythm.",
          "Suspected essential hypertension; home blood pressure log for four weeks.",
          "Ramipril 2.5 mg once daily started.", "Echocardiography planned on " + planned + "."},
         {}});
    Extraction& e = d.extraction;
    e.title = "Cardiology follow-up";
    e.documentType = "visit_note";
    e.specialty = "Cardiology";
    e.providerName = "Dr. Nora Weiss";
    e.primaryDate = visit;
    e.language = "en";
    e.summaryEn =
        "Evening palpitations; blood pressure slightly raised. Ramipril started, echocardiography planned.";
    e.dates = {dated(visit, "visit", "Cardiology follow-up"),
               {planned, "follow_up_planned", "Echocardiography", 1}};
    // The blood pressure has no printed range, so its "high" flags are set directly from what the
    // note makes of 142/88. The pulse of 78 is left without one.
    e.observations = {observation({"Blood pressure systolic", "BP", 142, "mmHg", "", "high", "vital"}, visit),
                      observation({"Blood pressure diastolic", "BP", 88, "mmHg", "", "high", "vital"}, visit),
                      observation({"Heart rate", "pulse", 78, "/min", "", "", "vital"}, visit)};
    e.events = {{visit, "Cardiology visit: palpitations, blood pressure raised, ramipril started",
                 "Outpatient cardiology follow-up.", 1, 1}};
    e.medications = {{"Ramipril", "2.5 mg", "once daily", "oral", "current", visit, 1}};
    // The status follows the wording of the page, which only suspects the condition, whereas the
    // diabetology documents list it as "active".
    e.conditions = {{"Essential hypertension", std::nullopt, "I10", "suspected", visit, 1}};
    docs.push_back(std::move(d));

    Document note{"Notes/Handwritten note.pdf", "en", {}, {}};
    note.pages.push_back({{"Home visit note", "Pulse 720/min [illegible], BP [?] mmHg.",
                           "Complains of [illegible] since the weekend.", "Rest and fluids."},
                          {}});
    // No primary date, provider or dates are filled in, since an undated note is what this
    // document is meant to provide.
    Extraction& n = note.extraction;
    n.title = "Handwritten home visit note";
    n.documentType = "visit_note";
    n.language = "en";
    n.summaryEn = "Short handwritten note of a home visit; partly illegible.";
    n.observations = {observation({"Heart rate", "Pulse", 720, "/min", "", "", "vital"}, "")};
    // observation() always sets the date, here to an empty text. The reset makes it absent, so
    // that the reading counts as undated and not as having an unreadable date.
    n.observations[0].date.reset();
    docs.push_back(std::move(note));
  }

  // ---- Dashboard: a recent lab report after the cardiology visit, so "Since your visit" has newer
  // results and a medication first taken since, the flagged-results card a fresh high value, the
  // medications card an ongoing medication and the upcoming card a planned check-up (dated from
  // the day the library is made). ----
  {
    // Twelve days back lies between the cardiology visit at 45 days and today, so these results
    // count as newer than that visit.
    const std::string drawn = day(-12);
    const std::string checkup = day(40);
    // Its LDL value of 2.6 is the one the chat answer calls the newest, and the answer's source
    // link is looked up from the newest LDL result. Change the value here and that sentence has to
    // change too.
    Document d = labReport("Lab results/Recent blood tests.pdf", "en", drawn, "Alder Diagnostics, Vienna",
                           "Dr. Helen Marsh",
                           {{"HbA1c", "HbA1c", 6.6, "%", "4.0 - 5.6", "high"},
                            {"LDL cholesterol", "LDL cholesterol", 2.6, "mmol/L", "< 3.0", ""},
                            {"Creatinine", "Creatinine", 74, "µmol/L", "45 - 84", ""}},
                           "Recent blood tests",
                           "HbA1c up again to 6.6 %; LDL cholesterol within target. Empagliflozin added; "
                           "diabetology check-up booked.");
    // labReport knows nothing of medication, so the line is added to the finished page. Without it
    // the extraction below would state a drug that the PDF does not mention. The report is in
    // English, so there is no translation to extend.
    d.pages.front().lines.push_back("Empagliflozin 10 mg once daily started; diabetology check-up on " +
                                    checkup + ".");
    Extraction& e = d.extraction;
    // Appended, because labReport has already put the collection date in this list; the
    // medications start out empty and are simply assigned.
    e.dates.push_back(dated(checkup, "follow_up_planned", "Diabetology check-up"));
    e.medications = {{"Empagliflozin", "10 mg", "once daily", "oral", "started", drawn, 1}};
    docs.push_back(std::move(d));
  }
  return docs;
}

// Puts only the printed lines on the pages. The translation never reaches the PDF and comes into
// the library through the fake server's page answers alone, as a model's translation would.
std::string pdfOf(const Document& d) {
  fixtures::PdfBuilder builder;
  for (const Page& page : d.pages) {
    fixtures::PdfBuilder::Page pdf;
    pdf.width = 595;
    pdf.height = 842;
    pdf.lines = page.lines;
    builder.addPage(pdf);
  }
  return builder.build();
}

// A small abdominal CT: an oval body with organs of different densities, slice by slice.
void writeStudy(const fs::path& folder) {
  constexpr int size = 96;
  // Also the number of files announced to the disc's index below; the loop then writes IM1 to
  // IM12, so the two have to agree.
  constexpr int slices = 12;
  fixtures::DicomImage image;
  image.rows = size;
  image.columns = size;
  // A reader gets the density as stored value times slope plus intercept. With 1 and -1024, a
  // stored 1084 stands for 60, which is why the loop below adds 1024 to each density.
  image.intercept = "-1024";
  image.slope = "1";
  // A centre of 40 and a width of 400 show densities from about -160 to 240: air turns black, the
  // vertebra at 650 white, and fat and organs fall in between.
  image.windowCenter = "40";
  image.windowWidth = "400";
  image.modality = "CT";
  image.seriesUID = "2.25.61803398874989484820458683436563811772";
  image.seriesNumber = "2";
  image.seriesDescription = "Abdomen venous phase 5 mm";
  image.studyDescription = "CT abdomen with contrast";
  image.studyDate = "20230602";
  image.institutionName = "Danube Imaging Centre";
  image.bodyPartExamined = "ABDOMEN";
  // The disc's index first (it names DICOM/S1/IM1 to IM12), then each slice over its file.
  fixtures::writeDicomDirTree(folder, {{"DICOM/S1", image, slices}});
  for (int s = 0; s < slices; ++s) {
    // The copy keeps the series UID and the descriptions, so the slices belong to one series and
    // differ in number, position and samples.
    fixtures::DicomImage slice = image;
    slice.instanceNumber = std::to_string(s + 1);
    // Positions run from -40 down to -95 in steps of 5, as the series description's "5 mm" says.
    slice.sliceLocation = std::to_string(-40 - 5 * s);
    slice.samples.resize(size * size);
    // Goes from 0 at the first slice to 1 at the last, and drives what changes along the body.
    const double t = static_cast<double>(s) / (slices - 1);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        // Distances are divided by the half-axes, so a point is inside an ellipse when the sum of
        // squares is below 1. The body reaches about 42 pixels to each side and 33 up and down.
        // The organs below are tested the same way.
        const double dx = (x - size / 2.0) / (size * 0.44), dy = (y - size / 2.0) / (size * 0.34);
        // Later assignments win: the pixel starts as air, and each structure that contains it
        // replaces the density set before. The order of the tests is therefore the order in which
        // the organs lie over one another.
        double hu = -1000;  // air
        if (dx * dx + dy * dy < 1) {
          // The outer ring, where the sum lies between 0.82 and 1, becomes fat and the rest soft
          // tissue.
          hu = dx * dx + dy * dy > 0.82 ? -90 : 35;  // fat under the skin, soft tissue inside
          // The liver's horizontal half-axis shrinks from 0.17 to 0.11 of the width, about 16 to
          // 11 pixels, from the first slice to the last.
          const double lx = (x - size * 0.34) / (size * (0.17 - 0.06 * t)),
                       ly = (y - size * 0.46) / (size * 0.15);
          if (lx * lx + ly * ly < 1) hu = 60;  // liver, smaller towards the pelvis
          const double sx = (x - size * 0.5) / (size * 0.045), sy = (y - size * 0.68) / (size * 0.045);
          if (sx * sx + sy * sy < 1) hu = 650;  // vertebra
          const double ax = (x - size * 0.53) / (size * 0.03), ay = (y - size * 0.58) / (size * 0.03);
          if (ax * ax + ay * ay < 1) hu = 180;  // aorta with contrast
          // One kidney on each side. They are tested last and so replace the liver where they
          // overlap it. With t above 0.3 they first appear in the fifth slice, where t is 4/11, or
          // about 0.36.
          for (const double side : {0.3, 0.7}) {
            const double kx = (x - size * side) / (size * 0.06), ky = (y - size * 0.62) / (size * 0.08);
            if (t > 0.3 && kx * kx + ky * ky < 1) hu = 150;  // kidneys
          }
        }
        // The remainder minus 4 adds a texture between -4 and 4 that is the same in each build,
        // unlike random noise. The lowest stored value is -1000 + 1024 - 4 = 20, so nothing falls
        // below zero in the unsigned sample.
        slice.samples[static_cast<std::size_t>(y * size + x)] =
            static_cast<std::uint16_t>(std::lround(hu + 1024 + ((x * 7 + y * 13 + s) % 9) - 4));
      }
    }
    fixtures::writeBytes(folder / "DICOM" / "S1" / ("IM" + std::to_string(s + 1)),
                         fixtures::imageFile(slice));
  }
}

// Builds the reading of one page as the model would return it. Pages count from 1, and at() throws
// for a number the document does not have.
json pageAnswer(const Document& d, int number) {
  const Page& page = d.pages.at(static_cast<std::size_t>(number - 1));
  return {{"language", d.language},
          {"transcription", joined(page.lines)},
          {"translation_en", page.translation.empty() ? json(nullptr) : json(joined(page.translation))},
          {"is_blank", false},
          {"handwriting", false},
          {"legibility_notes", nullptr}};
}

// Builds the library in a folder beside the output and swaps it in at the end. For "/out/Sample"
// the work happens in "/out/Sample.partial". A check that fails returns 1 and other failures
// throw; both leave an existing output as it was.
int run(const fs::path& output) {
  // Nothing of the builder's own configuration is read or written.
  const fs::path staging = output.parent_path() / (output.filename().string() + ".partial");
  // Clears what an interrupted run may have left, as leftover files would be scanned along with
  // the new ones.
  fs::remove_all(staging);
  fs::create_directories(staging / "config");
  // The environment is changed before the library is opened and before the worker threads start,
  // since setenv must not run while another thread reads the environment.
  setenv("XDG_CONFIG_HOME", (staging / "config").c_str(), 1);
  setenv("ORVANE_NO_KEYCHAIN", "1", 1);
  unsetenv("OPENAI_API_KEY");
  // The records lie one level below the staging folder, next to "config", so the final rename
  // takes them without the configuration.
  const fs::path root = staging / "Sample Library";

  // The responder below holds a reference to this list. It is declared before the fake server and
  // so outlives it.
  const std::vector<Document> docs = documents();
  for (const Document& d : docs) fixtures::writeBytes(root / d.path, pdfOf(d));
  writeStudy(root / "Imaging" / "CT abdomen 2023-06-02");

  FakeOpenAI fake;
  // Plays the model: finds the document a request is about, then returns its prepared extraction
  // or page reading. It only reads the list, so requests from several workers can be answered
  // without a lock.
  fake.setResponder([&docs](const RecordedRequest& request) {
    if (request.json.is_null()) return FakeReply::text(404, "unexpected request");
    const std::string instructions = request.json.value("instructions", "");
    const std::string schema = request.json["text"]["format"]["name"];
    for (const Document& d : docs) {
      // The prompt carries the file name after this tag, and the first document that matches is
      // used. Another document with the same file name would be given this one's answers.
      const std::string name = fs::path(d.path).filename().string();
      if (instructions.find("<filename>" + name) == std::string::npos) continue;
      // The schema name tells the two kinds of request apart: the extraction of a whole document,
      // and the reading of a single page below.
      if (schema == Prompts::extractionSchemaName)
        return FakeReply::json(responseWithText(d.extraction.toJSON().dump(), 2400, 900));
      // Page 1 is assumed when the prompt has no such line. "Input: page 2 of 2" sets page to 2,
      // which pageAnswer turns into index 1.
      int page = 1, total = 1;
      const std::size_t at = instructions.find("Input: page ");
      if (at != std::string::npos)
        std::sscanf(instructions.c_str() + at, "Input: page %d of %d", &page, &total);
      return FakeReply::json(responseWithText(pageAnswer(d, page).dump(), 1100, 250));
    }
    return FakeReply::text(404, "unknown document");
  });

  {
    // The library and all that uses it live in this block, so they are gone before the lock file
    // is removed and the folder is renamed.
    auto library = Library::open(LibraryPaths(root), false);
    // Enters the PDFs into the library; the pipeline's list of pending documents is empty without
    // it.
    library->scan();
    Settings settings;
    settings.openaiAPIKey = "sk-sample";
    settings.concurrency = 2;
    OpenAIClient::Settings client;
    // Sends the requests to the local fake server, so the build needs no network and gives the
    // same answers each time.
    client.baseURL = fake.baseURL();
    Pipeline pipeline(library, settings, client);
    const std::vector<std::string> ids = pipeline.pendingIDs();
    // The scan must have found each PDF exactly once, 24 as the list above stands. Any other
    // number would give an incomplete sample, so the build stops before it reads anything.
    if (ids.size() != docs.size()) {
      std::cerr << "expected " << docs.size() << " documents to read, found " << ids.size() << "\n";
      return 1;
    }
    // A few documents at a time: the answers come from the fake at once, and the build waits for this.
    std::atomic<std::size_t> next{0};
    // One slot per document, made in advance. No two workers are given the same index, so they can
    // write their messages without a lock.
    std::vector<std::string> failures(ids.size());
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
      workers.emplace_back([&] {
        // The atomic counter hands out each index once, and a slow document holds up only its own
        // worker. Every worker ends with one index too many: with 24 documents and four workers
        // the counter stops at 28.
        for (std::size_t i = next++; i < ids.size(); i = next++) {
          // An exception that left the thread function would end the whole program, so its text is
          // kept here and raised again by the main thread.
          try {
            pipeline.process(ids[i]);
          } catch (const std::exception& e) {
            failures[i] = e.what();
          }
        }
      });
    }
    // The messages may be read only after all workers have finished.
    for (std::thread& worker : workers) worker.join();
    // Reports the first failure in the order of the documents, whichever worker met it first.
    for (const std::string& failure : failures) {
      if (!failure.empty()) throw std::runtime_error(failure);
    }
    // A second check from the database: a call that came back without an exception could still
    // have left its document in another status.
    const std::int64_t unread =
        library->db().scalar("SELECT count(*) FROM documents WHERE status != 'processed'", {});
    if (unread != 0) {
      std::cerr << unread << " documents were not read\n";
      return 1;
    }
    // Labs & Vitals: a home glucose diary and a log of blood pressure, pulse and weight, read through
    // the measurement-log import. They are kept in the application's folder, which the document
    // scan passes over, so they stay logs rather than documents waiting to be read.
    {
      const fs::path logs = library->paths().appDir() / "Logs";
      fs::create_directories(logs);
      // Semicolons separate the columns. The lines built below must have as many fields as these
      // headings: three for the diary and six for the home readings.
      std::string glucose = "Date;Time;Glucose (mmol/L)\n";
      std::string home = "Date;Time;Systolic;Diastolic;Pulse;Weight (kg)\n";
      char line[128];
      // The counter hides the function day() inside this loop, so the dates here are fixed ones in
      // 2025 and do not follow the day of the build.
      for (int day = 0; day < 75; ++day) {
        std::tm when{};
        when.tm_year = 2025 - 1900;
        when.tm_mon = 5;
        // The day of the month may run past the end of June, and mktime carries it over: counter
        // 30 gives 2 July and the last, 74, gives 15 August. Noon keeps a one-hour clock change
        // from moving the date.
        when.tm_mday = 2 + day;
        when.tm_hour = 12;
        std::mktime(&when);
        char date[16];
        std::strftime(date, sizeof date, "%d.%m.%Y", &when);
        // A sine makes the readings rise and fall without random numbers, so they are the same in
        // each build.
        const double wave = std::sin(day * 0.7);
        // The minutes run from 05 to 44 and so stay valid. The value swings around 5.3, with 1.2
        // more on every eleventh day from day 3, where the diary shows 6.9 at 07:08.
        std::snprintf(line, sizeof line, "%s;07:%02d;%.1f\n", date, 5 + day % 40,
                      5.3 + 0.5 * wave + (day % 11 == 3 ? 1.2 : 0));
        glucose += line;
        // A second reading after lunch every third day, higher on the whole, between 6.2 and 8.0.
        if (day % 3 == 0) {
          std::snprintf(line, sizeof line, "%s;13:%02d;%.1f\n", date, 10 + day % 45,
                        7.1 + 0.9 * std::cos(day * 0.5));
          glucose += line;
        }
        // Every fourth day. The first line is 02.06.2025;08:15;121;82;64;70.4. The casts cut off
        // the decimals, as pressure is noted in whole numbers, and the weight drifts down by 0.02
        // a day.
        if (day % 4 == 0) {
          std::snprintf(line, sizeof line, "%s;08:15;%d;%d;%d;%.1f\n", date, 121 + static_cast<int>(6 * wave),
                        78 + static_cast<int>(4 * std::cos(day * 0.3)), 64 + day % 7,
                        70.4 - day * 0.02 + 0.3 * wave);
          home += line;
        }
      }
      fixtures::writeBytes(logs / "glucose-diary.csv", glucose);
      fixtures::writeBytes(logs / "home-readings.csv", home);
      // Each file is complete on disk before its import starts, and goes through the same import
      // as a user's own log would.
      TableImport::run(*library, logs / "glucose-diary.csv");
      TableImport::run(*library, logs / "home-readings.csv");
    }
    MailImport::State people;
    // Saved with the same spelling of the name as on the documents.
    people.rules.ownerNames = {patient};
    people.save(library->paths().dataDir());

    // ---- Imaging screens: a two-view knee radiograph with its viewing copies and read-out file,
    // and a knee MRI disc with numbered slice copies and a 3-D viewer page, each disc's DICOM tree in
    // a "CD" folder beside its copies as a copied disc has it. Written after reading
    // (they hold no documents) and catalogued by one more scan. ----
    {
      // A grey picture of a knee seen from the front: femur above, tibia below, the joint space
      // between; `side` puts the fibula on the outer side of the left or right knee.
      auto knee = [](int width, int height, int side, double scale) {
        std::vector<std::uint16_t> v(static_cast<std::size_t>(width * height));
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) {
            // Positions are fractions of the picture: u runs from -0.5 to 0.5 across and t from 0
            // at the top towards 1, so the shape does not depend on the pixel size.
            const double u = (x - width / 2.0) / width, t = static_cast<double>(y) / height;
            double value = 300 + 60 * std::exp(-u * u * 6);  // soft tissue
            // The femur's half-width is 0.13 down to t 0.32 and then widens to about 0.2 at its
            // lower end at 0.46.
            const double femur = 0.13 + 0.08 * std::max(0.0, t - 0.32) * 6;
            if (t < 0.46 && std::fabs(u) < std::min(femur, 0.28)) value = 2600 - 1400 * std::fabs(u);
            // The tibia starts at 0.5 with a half-width of 0.24 and narrows to 0.14 at t 0.75.
            // Nothing is drawn between 0.46 and 0.5, and that dark gap is the joint space. Both
            // bones fade from the middle to the edge.
            if (t > 0.5 && std::fabs(u) < 0.24 - 0.1 * std::min(1.0, (t - 0.5) * 4))
              value = 2400 - 1200 * std::fabs(u);
            // Tested last, so the fibula lies over the edge of the tibia where the two overlap
            // near the top.
            if (t > 0.56 && std::fabs(u - side * 0.2) < 0.035) value = 2100;  // fibula
            // Adds a fixed texture of 0 to 12. The brightest value is about 2612 at scale 1, well
            // within 16 bits.
            v[static_cast<std::size_t>(y * width + x)] =
                static_cast<std::uint16_t>(scale * value + ((x * 5 + y * 11) % 13));
          }
        }
        return v;
      };
      auto grey8 = [](const std::vector<std::uint16_t>& v, double low, double high) {
        std::vector<std::uint8_t> out(v.size());
        // Spreads low to high over 0 to 255: with 100 and 2900, a sample of 1500 becomes 127.
        // Clamping comes before the cast, because a number outside the range of a byte has no
        // defined conversion.
        for (std::size_t i = 0; i < v.size(); ++i)
          out[i] = static_cast<std::uint8_t>(std::clamp((v[i] - low) / (high - low) * 255.0, 0.0, 255.0));
        return out;
      };

      const fs::path xray = root / "Knee X-ray 2024-02-14";
      fixtures::DicomImage view;
      view.rows = 160;
      view.columns = 128;
      view.modality = "DX";
      // Centre 1500 and width 2800 cover 100 to 2900. The same two limits are passed to grey8 for
      // the JPEG copies, and the same two numbers go into the read-out file, so a change here
      // belongs in all three places.
      view.windowCenter = "1500";
      view.windowWidth = "2800";
      view.seriesUID = "2.25.31415926535897932384626433832795028841";
      view.seriesNumber = "1";
      view.seriesDescription = "Knee AP standing";
      view.studyDescription = "X-ray both knees";
      view.studyDate = "20240214";
      view.institutionName = "Danube Imaging Centre";
      view.bodyPartExamined = "KNEE";
      // Writes the index and its two image files first; the loop then replaces those images with
      // the left and the right knee under the same names.
      fixtures::writeDicomDirTree(xray / "CD", {{"DICOM/S1", view, 2}});
      json readout = {{"files", json::array()}};
      // The first picture is the left knee with the fibula at +0.2, the second the right knee with
      // it mirrored to -0.2. Laterality, file name and picture all follow from n.
      for (int n = 0; n < 2; ++n) {
        fixtures::DicomImage side = view;
        side.instanceNumber = std::to_string(n + 1);
        side.imageLaterality = n == 0 ? "L" : "R";
        side.samples = knee(view.columns, view.rows, n == 0 ? 1 : -1, 1.0);
        fixtures::writeBytes(xray / "CD" / "DICOM" / "S1" / ("IM" + std::to_string(n + 1)),
                             fixtures::imageFile(side));
        const std::string name = n == 0 ? "knee left.jpg" : "knee right.jpg";
        fixtures::writeBytes(xray / "Viewing copies" / name,
                             fixtures::jpegFrame(grey8(side.samples, 100, 2900), view.columns, view.rows, 1));
        // The entry names the copy by the same variable that wrote it, so the read-out file and
        // the folder agree.
        readout["files"].push_back({{"file", name},
                                    {"dimensions", {view.columns, view.rows}},
                                    {"window_center", 1500},
                                    {"window_width", 2800}});
      }
      fixtures::writeBytes(xray / "Viewing copies" / "PNG-export.json", readout.dump(2));

      const fs::path mri = root / "Knee MRI 2024-09-03";
      // The page script further down has this number of slices written into it as its own count.
      // It draws only once that many images have loaded, so fewer slices would leave the page
      // black.
      constexpr int side = 64, slices = 20;
      fixtures::DicomImage slice;
      slice.rows = side;
      slice.columns = side;
      slice.modality = "MR";
      slice.seriesUID = "2.25.27182818284590452353602874713526624977";
      slice.seriesNumber = "3";
      slice.seriesDescription = "Sag PD";
      slice.studyDescription = "MRI right knee";
      slice.studyDate = "20240903";
      slice.institutionName = "Danube Imaging Centre";
      slice.bodyPartExamined = "KNEE";
      fixtures::writeDicomDirTree(mri / "CD", {{"DICOM/S3", slice, slices}});
      for (int s = 0; s < slices; ++s) {
        fixtures::DicomImage one = slice;
        one.instanceNumber = std::to_string(s + 1);
        // Positions run from -30 to 27 in steps of 3.
        one.sliceLocation = std::to_string(-30 + 3 * s);
        // 0 at the first slice, 1 at the middle one and 0.1 at the last. It makes the bones widest
        // in the middle of the knee.
        const double depth = 1 - std::fabs(s - slices / 2.0) / (slices / 2.0);
        one.samples.resize(side * side);
        for (int y = 0; y < side; ++y) {
          for (int x = 0; x < side; ++x) {
            const double dx = (x - side / 2.0) / side, dy = (y - side / 2.0) / side;
            // As in the CT, a later test overrides an earlier one. The femur's half-width goes
            // from 0.064 in the outermost slice to 0.224 in the middle, and the joint band lies
            // between the two bones, a little wider than either.
            double value = std::fabs(dx) < 0.38 ? 420 : 20;                       // the leg against the air
            if (dy < -0.04 && std::fabs(dx) < 0.16 * (0.4 + depth)) value = 900;  // femur marrow
            if (dy > 0.04 && std::fabs(dx) < 0.15 * (0.4 + depth)) value = 850;   // tibia marrow
            if (std::fabs(dy) < 0.04 && std::fabs(dx) < 0.2 * (0.4 + depth))
              value = 250;  // cartilage and joint
            // The texture adds 0 to 10, so the brightest sample is 910 and stays below the 950
            // that grey8 uses as its white.
            one.samples[static_cast<std::size_t>(y * side + x)] =
                static_cast<std::uint16_t>(value + ((x * 3 + y * 7 + s) % 11));
          }
        }
        fixtures::writeBytes(mri / "CD" / "DICOM" / "S3" / ("IM" + std::to_string(s + 1)),
                             fixtures::imageFile(one));
        char name[16];
        // The series copies are named 0001.jpg to 0020.jpg. The buffer is used again below for the
        // two-digit names 01.jpg to 20.jpg, which are the names the page script asks for.
        std::snprintf(name, sizeof name, "%04d.jpg", s + 1);
        const std::string jpeg = fixtures::jpegFrame(grey8(one.samples, 0, 950), side, side, 1);
        fixtures::writeBytes(mri / "sag pd" / name, jpeg);
        // The 3-D page reads its own copies: a page may read only what lies in its folder.
        std::snprintf(name, sizeof name, "%02d.jpg", s + 1);
        fixtures::writeBytes(mri / "3D" / "model" / name, jpeg);
        // The middle slice, where the bones are widest, also serves as the preview, under the
        // page's own name with "-preview" added.
        if (s == slices / 2) fixtures::writeBytes(mri / "3D" / "knee model-preview.jpg", jpeg);
      }
      // The disc's 3-D page: the slices stacked into a block that turns when dragged, the
      // series' first image in front, drawn on a canvas by a script and a style sheet beside it.
      fixtures::writeBytes(
          mri / "3D" / "knee model.html",
          "<!doctype html><html><head><meta charset=\"utf-8\"><title>Knee \u00B7 knee 3D model</title>"
          "<link rel=\"stylesheet\" href=\"model/viewer.css\"></head><body><canvas id=\"model\"></canvas>"
          "<p class=\"caption\">Surface model of the right knee made from the sagittal slices. Drag to turn "
          "it.</p>"
          "<script src=\"model/viewer.js\"></script></body></html>");
      // The caption is taken out of the flow, so the canvas can fill the window, and the script
      // measures the canvas by its laid-out size.
      fixtures::writeBytes(mri / "3D" / "model" / "viewer.css",
                           "html, body { margin: 0; height: 100%; overflow: hidden; background: #000; }\n"
                           "canvas { display: block; width: 100%; height: 100%; }\n"
                           ".caption { position: absolute; top: 12px; left: 0; right: 0; margin: 0;"
                           " text-align: center; color: #c8ccd2; font: 13px sans-serif; }\n");
      // Nothing but the black ground is drawn until all images have loaded. The slices are then
      // added up faintly from back to front, with the first one drawn solid on top, and a box is
      // drawn from the front and back frames. Dragging by 100 pixels turns the stack by one
      // radian. The canvas is resized on each draw, so it stays sharp when the window or the pixel
      // ratio changes.
      fixtures::writeBytes(mri / "3D" / "model" / "viewer.js", R"js((function () {
  const count = 20;
  const canvas = document.getElementById('model');
  const g = canvas.getContext('2d');
  const slices = [];
  let loaded = 0;
  let angle = 0.55;
  function draw() {
    const ratio = window.devicePixelRatio || 1;
    const w = (canvas.width = Math.round(canvas.clientWidth * ratio));
    const h = (canvas.height = Math.round(canvas.clientHeight * ratio));
    g.fillStyle = '#000';
    g.fillRect(0, 0, w, h);
    if (loaded < count) return;
    const side = Math.min(w, h) * 0.55;
    const depth = side * 0.8;
    const dx = (Math.cos(angle) * depth) / count;
    const dy = (-Math.sin(angle) * 0.6 * depth) / count;
    const x0 = w / 2 - side / 2 - (dx * count) / 2;
    const y0 = h / 2 - side / 2 - (dy * count) / 2 + 14 * ratio;
    g.imageSmoothingEnabled = true;
    g.globalCompositeOperation = 'lighter';
    g.globalAlpha = 0.13;
    for (let i = count - 1; i >= 1; --i) g.drawImage(slices[i], x0 + i * dx, y0 + i * dy, side, side);
    g.globalCompositeOperation = 'source-over';
    g.globalAlpha = 1;
    g.drawImage(slices[0], x0, y0, side, side);
    g.strokeStyle = 'rgba(110, 170, 255, 0.85)';
    g.lineWidth = 1.5 * ratio;
    const bx = x0 + (count - 1) * dx, by = y0 + (count - 1) * dy;
    g.strokeRect(x0, y0, side, side);
    g.strokeRect(bx, by, side, side);
    g.beginPath();
    for (const [cx, cy] of [[0, 0], [side, 0], [0, side], [side, side]]) {
      g.moveTo(x0 + cx, y0 + cy);
      g.lineTo(bx + cx, by + cy);
    }
    g.stroke();
  }
  for (let i = 1; i <= count; ++i) {
    const image = new Image();
    image.onload = () => {
      if (++loaded === count) draw();
    };
    image.src = 'model/' + String(i).padStart(2, '0') + '.jpg';
    slices.push(image);
  }
  canvas.addEventListener('pointermove', (event) => {
    if (!event.buttons) return;
    angle += event.movementX * 0.01;
    draw();
  });
  window.addEventListener('resize', draw);
  draw();
})();
)js");
      library->scan();
    }

    // ---- Dashboard: ninety days of Apple Health steps, resting heart rate and weight, so the
    // activity card and the Apple Health lines of "Since your visit" have averages to compare.
    // Imported through the real importer from an export kept in the application's folder, which
    // the search for new exports passes over. ----
    {
      std::vector<std::string> lines;
      // Goes from 90 days ago to yesterday, oldest first. Today is left out, as its evening record
      // would lie ahead of a build made in the morning.
      for (int back = 90; back >= 1; --back) {
        const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(back) * 86400;
        std::tm local{};
        localtime_r(&t, &local);
        char date[11];
        std::strftime(date, sizeof date, "%Y-%m-%d", &local);
        const std::string morning = std::string(date) + " 08:00:00 +0000";
        const std::string evening = std::string(date) + " 20:00:00 +0000";
        const double wave = std::sin(back * 0.45);
        // A little more walking and a slightly lower pulse and weight in the last weeks.
        const double steps = 6200 + 1400 * wave + (back <= 30 ? 1100 : 0);
        lines.push_back(std::string(" ").append(fixtures::healthRecord(
            fixtures::healthType::steps, "Phone", morning, evening, number(std::round(steps)), "count")));
        // Between 65 and 67 beats in the earlier days, then a steady 63 for the last 30.
        lines.push_back(std::string(" ").append(
            fixtures::healthRecord("HKQuantityTypeIdentifierRestingHeartRate", "Watch", morning, morning,
                                   number(back <= 30 ? 63 : 66 + wave), "count/min")));
        // A weight every third day gives 30 of them, falling from 70.8 kg to about 69.8 kg.
        if (back % 3 == 0)
          lines.push_back(std::string(" ").append(
              fixtures::healthRecord(fixtures::healthType::bodyMass, "Scale", morning, morning,
                                     number(70.8 - (90 - back) * 0.012), "kg")));
      }
      const fs::path exportZip = library->paths().appDir() / "Health export" / "export.zip";
      fs::create_directories(exportZip.parent_path());
      fixtures::writeHealthExport(exportZip, fixtures::healthExportXml("2026-01-01 08:00:00 +0000", lines));
      AppleHealthImporter(*library).run(exportZip, true);
    }

    // ---- Ask: one saved conversation, asked through the real assistant against a fake server
    // that draws the LDL results with the chart tool and cites the newest lipid results, so the
    // Ask screen opens on a transcript with a tool step, a chart card and a source chip. ----
    {
      // The answer has to link to a document of this very library, so its id is read back from the
      // database. The name in the query must be spelled like the result's English name in the lab
      // reports, and the newest date wins.
      std::string cited;
      for (const Row& row :
           library->db().query("SELECT doc_id FROM measurements WHERE name = 'LDL cholesterol' "
                               "AND doc_id IS NOT NULL ORDER BY date DESC LIMIT 1"))
        cited = row.values()[0].asString().value_or("");
      // A server of its own for the chat. Its replies are queued and given out in order, unlike
      // those of the first server, which picks them by request.
      FakeOpenAI assistant;
      const auto reply = [](const std::vector<json>& output) {
        std::vector<json> events;
        // Only the text of a message is streamed as a delta. A tool call has no text and appears
        // solely in the completed response, which carries the whole output in both cases.
        for (const json& item : output)
          if (item["type"] == "message")
            events.push_back({{"type", "response.output_text.delta"}, {"delta", item["content"][0]["text"]}});
        events.push_back(
            {{"type", "response.completed"}, {"response", {{"output", output}, {"status", "completed"}}}});
        return FakeReply::events(events);
      };
      // The metric is the name under which the measurements are stored, so the tool can find the
      // values by itself; no figures are sent along. The object is passed as a string below, the
      // form in which a tool call carries its arguments.
      const json chart = {
          {"title", "LDL cholesterol"},
          {"kind", "line"},
          {"series", json::array({{{"label", "LDL cholesterol"}, {"metric", "LDL cholesterol"}}})}};
      // The first turn asks for the chart, and the assistant runs the tool and comes back with the
      // result. The second reply, queued below, answers that request, so the order of the two must
      // stay.
      assistant.enqueue(reply({{{"type", "function_call"},
                                {"name", "make_chart"},
                                {"call_id", "chart-1"},
                                {"arguments", chart.dump()}}}));
      // The figures are those of the lab reports above: high from 2020 until atorvastatin was
      // started in March 2024, within target in every panel since.
      const std::string answer =
          "Your LDL cholesterol was **above the target of 3.0 mmol/L** in every panel from 2020 to March "
          "2024: it rose from 3.6 mmol/L to a peak of 4.8 mmol/L, and was still 4.4 mmol/L after the "
          "dietary advice of 2023. Since atorvastatin was started in March 2024 it has stayed **below "
          "3.0 mmol/L** (2.3 to 2.6 mmol/L); the newest value, 2.6 mmol/L, is in your [latest blood "
          "tests](orvane://doc/" +
          cited +
          "?page=1).\n\n- The results up to March 2024 are flagged *high* by the laboratory; the last "
          "four are within range.\n- The chart above shows every value with its date.\n\nFollow-ups:\n- "
          "What lowers LDL cholesterol besides diet?\n- Show my triglycerides too";
      assistant.enqueue(reply({{{"type", "message"},
                                {"role", "assistant"},
                                {"content", json::array({{{"type", "output_text"}, {"text", answer}}})}}}));
      // These hide the pipeline's settings and client of the same names, and point to the chat's
      // server instead of the one that reads documents.
      Settings settings;
      settings.openaiAPIKey = "sk-sample";
      OpenAIClient::Settings client;
      client.baseURL = assistant.baseURL();
      ChatAgent agent(library, settings, client);
      const std::string question = "How has my LDL cholesterol changed over the years? Show a chart.";
      std::vector<ChatStep> steps;
      // The steps are collected as they happen, since the transcript needs them and ask() returns
      // only the text. The streamed pieces are ignored, because the full answer is the return
      // value.
      const std::string text = agent.ask(
          question, [&steps](const ChatStep& step) { steps.push_back(step); }, [](std::string_view) {});
      ChatTranscript chat = ChatTranscript::make(question);
      chat.messages.push_back(ChatTranscript::Message::make("user", question));
      // Separates the suggested questions from the answer, so that they are stored in their own
      // field and do not appear in the text.
      auto split = ChatAgent::splitFollowUps(text);
      ChatTranscript::Message answerMessage = ChatTranscript::Message::make("assistant", split.text);
      answerMessage.steps = steps;
      answerMessage.followUps = split.followUps;
      chat.messages.push_back(std::move(answerMessage));
      ChatStore(library->paths()).save(chat);
    }

    // ---- Activity: a generated Apple Health export of the year up to the day the library is
    // written (steps, active energy, heart rate, resting heart rate, sleep, workouts with their
    // heart rates, two heart notifications and two ECG recordings), imported by the real import.
    // Added to the dashboard's export above as a later export (a delta import), so both stay. The
    // archive is removed after the import, so a copy of the sample library never offers it as a
    // new export. ----
    {
      const fs::path zip = root / "Apple Health" / "export.zip";
      fixtures::writeGeneratedHealthExport(zip);
      AppleHealthImporter(*library).run(zip, false);
      // Removes the folder along with the archive, so no empty "Apple Health" folder is left in
      // the sample.
      fs::remove_all(zip.parent_path());
    }
  }
  // The lock belongs to a running writer, not to the records.
  fs::remove(root / "Orvane" / "Data" / "writer.lock");

  // The old output goes only now, when everything above has succeeded. The rename stays in the
  // same parent folder, so it moves the tree without copying it.
  fs::remove_all(output);
  fs::rename(root, output);
  // Takes away what is left beside the moved records, the temporary configuration above all.
  fs::remove_all(staging);
  return 0;
}

}  // namespace orvane::sample

int main(int argc, char** argv) {
  // Wrong usage ends with 2 and a failed build with 1, so a calling script can tell them apart.
  if (argc != 2) {
    std::cerr << "usage: make_sample_library <output folder>\n";
    return 2;
  }
  try {
    // Made absolute first, because run() builds the staging path from the parent folder, which is
    // empty for a bare name such as "out".
    return orvane::sample::run(fs::absolute(argv[1]));
  } catch (const std::exception& e) {
    // Failures thrown anywhere in the build arrive here, among them the messages the reading
    // workers kept.
    std::cerr << "make_sample_library: " << e.what() << "\n";
    return 1;
  }
}
