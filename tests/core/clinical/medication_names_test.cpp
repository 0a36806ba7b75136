/*
 * Checks how a written medication name is reduced to a base for comparison, an optional generic
 * name and a text for display. A table of names runs through parseMedName, one test for each row;
 * identifyingWords, which reduces a text to its telling words, and the sizes of the word tables
 * are checked separately. No database is involved.
 */
#include "core/clinical/medication_names.h"

#include <gtest/gtest.h>

namespace orvane::fixtures {
namespace {

struct NameCase {
  const char* name;
  const char* base;
  std::optional<std::string> generic;
  const char* display;
};

// GoogleTest finds this through the namespace of NameCase, so the two must stay together. Failures
// then show the medication name instead of the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << '"' << c.name << '"';
}

class ParseMedNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ParseMedNameTest, SplitsBaseGenericAndDisplay) {
  const Clinical::MedName parsed = Clinical::parseMedName(GetParam().name);
  EXPECT_EQ(parsed.base, GetParam().base);
  EXPECT_EQ(parsed.generic, GetParam().generic);
  EXPECT_EQ(parsed.display, GetParam().display);
}

// Corrections go into the base while the display keeps the spelling: Amlopidine gives amlodipine.
// DepoMedrol is the exception and is displayed as Depo-Medrol. Brackets give a generic only if
// they hold a drug name, so (as needed) and (400 mg) do not, and the salt is dropped from
// ipratropium bromide. An unclosed bracket is kept as ordinary text. Two ingredients joined by +
// are divided by a slash in the base, three by spaces.
INSTANTIATE_TEST_SUITE_P(
    Names, ParseMedNameTest,
    ::testing::Values(
        NameCase{"", "", std::nullopt, ""},
        NameCase{"Atoris 20 mg tbl", "atoris", std::nullopt, "Atoris 20 mg tbl"},
        NameCase{"Concor 5 mg (bisoprolol)", "concor", "bisoprolol", "Concor 5 mg"},
        NameCase{"Augmentin 875/125 mg (amoxicillin / clavulanate)", "augmentin", "amoxicillin/clavulanate",
                 "Augmentin 875/125 mg"},
        NameCase{"Paracetamol (as needed)", "paracetamol", std::nullopt, "Paracetamol"},
        NameCase{"Ibuprofen (400 mg)", "ibuprofen", std::nullopt, "Ibuprofen"},
        NameCase{"Vitamin D (cholecalciferol", "vitamin d cholecalciferol", std::nullopt,
                 "Vitamin D (cholecalciferol"},
        NameCase{"Vitamin D (1000 IU; daily)", "vitamin d", std::nullopt, "Vitamin D"},
        NameCase{"Omeprazole; before breakfast", "omeprazole", std::nullopt, "Omeprazole"},
        NameCase{"Lisinopril \u2014 for blood pressure", "lisinopril", std::nullopt, "Lisinopril"},
        NameCase{"Lisinopril \u2013 for blood pressure", "lisinopril", std::nullopt, "Lisinopril"},
        NameCase{"Metformin, 500 mg", "metformin", std::nullopt, "Metformin"},
        NameCase{"Apixaban [from discharge letter]", "apixaban", std::nullopt, "Apixaban"},
        NameCase{"Depo-Medrol 40 mg/ml inj", "depo medrol", std::nullopt, "Depo-Medrol 40 mg/ml inj"},
        NameCase{"DepoMedrol", "depo medrol", std::nullopt, "Depo-Medrol"},
        NameCase{"Metoprolol succinate 47.5 mg", "metoprolol", std::nullopt, "Metoprolol succinate 47.5 mg"},
        NameCase{"Magnesium citrate", "magnesium", std::nullopt, "Magnesium citrate"},
        NameCase{"Calcium", "calcium", std::nullopt, "Calcium"},
        NameCase{"Amlopidine 5mg", "amlodipine", std::nullopt, "Amlopidine 5mg"},
        NameCase{"Amlodipine and amlodipine", "amlodipine", std::nullopt, "Amlodipine and amlodipine"},
        NameCase{"Telmisartan 80 mg + Amlodipine 5 mg", "telmisartan/amlodipine", std::nullopt,
                 "Telmisartan 80 mg + Amlodipine 5 mg"},
        NameCase{"Aspirin + Clopidogrel + Atorvastatin", "aspirin clopidogrel atorvastatin", std::nullopt,
                 "Aspirin + Clopidogrel + Atorvastatin"},
        NameCase{"Xyzal 5 mg (levocetirizine)", "xyzal", "levocetirizine", "Xyzal 5 mg"},
        NameCase{"Atrovent (ipratropium bromide)", "atrovent", "ipratropium", "Atrovent"},
        NameCase{"Brufen [note] 2 x 500 mg, ", "brufen", std::nullopt, "Brufen  2 x 500 mg"},
        NameCase{"Plaquenil (hydroxychloroquine sulfate tablet form)", "plaquenil", std::nullopt,
                 "Plaquenil"},
        NameCase{"Léčivo 5 mg", "léčivo", std::nullopt, "Léčivo 5 mg"}));

TEST(IdentifyingWordsTest, DropsNumbersWithTheirUnitsFormsAndSalts) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(Clinical::identifyingWords("2 x 500 mg"), Words{});
  EXPECT_EQ(Clinical::identifyingWords("40 mg ml"), Words{});
  // A unit is dropped only after a number, as in 40 mg ml above; here mg has none and stays.
  EXPECT_EQ(Clinical::identifyingWords("mg alone"), (Words{"mg", "alone"}));
  // Digits inside a word do not make it a number, so b12 stays while the ½ goes.
  EXPECT_EQ(Clinical::identifyingWords("Vitamin B12 ½ tablet"), (Words{"vitamin", "b12"}));
  EXPECT_EQ(Clinical::identifyingWords("Sodium chloride 0.9% solution"), (Words{"chloride"}));
  // Both words stay here, although Magnesium citrate above loses citrate from its base.
  EXPECT_EQ(Clinical::identifyingWords("Potassium citrate"), (Words{"potassium", "citrate"}));
  // The spelling is corrected at each occurrence and repeats are kept. parseMedName has to merge
  // them itself, as for Amlodipine and amlodipine.
  EXPECT_EQ(Clinical::identifyingWords("Ataris ataris"), (Words{"atoris", "atoris"}));
}

TEST(MedicationTablesTest, HoldTheirEntries) {
  // These counts have to change with the tables. They notice an added or lost entry, not one
  // replaced by another.
  EXPECT_EQ(Clinical::knownGenerics().size(), 33u);
  EXPECT_EQ(Clinical::formWords().size(), 35u);
  EXPECT_EQ(Clinical::saltWords().size(), 17u);
  EXPECT_EQ(Clinical::unitWords().size(), 7u);
  EXPECT_EQ(Clinical::notGeneric().size(), 19u);
  EXPECT_EQ(Clinical::wordFixes().size(), 3u);
  EXPECT_EQ(Clinical::spellingFixes().size(), 2u);
}

}  // namespace
}  // namespace orvane::fixtures
