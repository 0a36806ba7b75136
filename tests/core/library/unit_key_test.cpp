/*
 * Checks how spellings of units and names of tests are folded so that readings of the same kind
 * compare equal. Each half is a table: a case struct feeds a parameterised test, and a PrintTo
 * overload names the case that failed. The first half expects one comparison key for spellings
 * that mean the same unit. The second passes a name, its original wording and its unit to
 * canonicalName, since the unit or the original wording can change the answer.
 */
#include "core/library/unit_key.h"

#include <gtest/gtest.h>

#include <string>

#include "core/library/unit_normalizer.h"

namespace orvane {
namespace {

struct KeyCase {
  const char* unit;
  const char* key;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// KeyCase. Without it a failure would show the raw bytes of two pointers.
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << '"' << c.unit << '"';
}

class UnitKeyOfTest : public testing::TestWithParam<KeyCase> {};

TEST_P(UnitKeyOfTest, GivesTheComparisonKey) {
  EXPECT_EQ(UnitKey::of(GetParam().unit), GetParam().key);
}

// Some keys come from working out the prefixes: K/uL is 10^3 per 10^-6 L, hence 10^9/l, and a
// micro-IU per mL is 10^-6 per 10^-3 L, hence miu/l. The 1.73 m2 part of a clearance unit is
// dropped, while the m2 of kg/m2 stays. The 10*9 spelling keeps a key of its own.
INSTANTIATE_TEST_SUITE_P(
    Units, UnitKeyOfTest,
    testing::Values(KeyCase{"", ""}, KeyCase{" ", ""}, KeyCase{"   ", ""}, KeyCase{"mg/dL", "mg/dl"},
                    KeyCase{"mg/dL.", "mg/dl"}, KeyCase{"mg/dL..", "mg/dl"},
                    KeyCase{"\u00B5mol/L", "umol/l"},  // micro sign
                    KeyCase{"\u03BCmol/l", "umol/l"},  // Greek mu
                    KeyCase{"\u039Cmol/L", "umol/l"},  // capital mu lower-cases to mu
                    KeyCase{"IU/L", "u/l"}, KeyCase{"\u00B5IU/mL", "miu/l"}, KeyCase{"mU/L", "miu/l"},
                    KeyCase{"K/\u00B5L", "10^9/l"}, KeyCase{"\u00D710\u2079/L", "10^9/l"},
                    KeyCase{"x10(9)/L", "10^9/l"}, KeyCase{"\u00D710\u00B9\u00B2/L", "10^12/l"},
                    KeyCase{"M/uL", "10^12/l"}, KeyCase{"10*9/L", "10*9/l"},
                    KeyCase{"mL/min/1.73 m\u00B2", "ml/min"}, KeyCase{"ml/min/1,73m2", "ml/min"},
                    KeyCase{"mL/s/1.73m2", "ml/s"}, KeyCase{"kg/m\u00B2", "kg/m2"},
                    KeyCase{"mmol/mol", "mmol/mol"}, KeyCase{"mm Hg", "mmhg"}, KeyCase{"Feet", "ft"},
                    KeyCase{"\u2032", "ft"}, KeyCase{"'", "ft"},
                    // Only the space character is removed; tabs stay.
                    KeyCase{"mg\t/dl", "mg\t/dl"}, KeyCase{"iu/l ", "u/l"}));

// The table's cases run under the suite name Units/UnitKeyOfTest, so this plain TEST can share the
// name without mixing two fixture classes in one suite.
TEST(UnitKeyOfTest, AbsentUnitGivesTheEmptyKey) {
  EXPECT_EQ(UnitKey::of(std::optional<std::string>()), "");
}

struct NameCase {
  const char* name;
  const char* original;
  const char* unit;
  const char* canonical;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << '"' << c.name << "\" / \"" << c.original << "\" / \"" << c.unit << '"';
}

class CanonicalNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(CanonicalNameTest, MergesVariantNames) {
  const auto& c = GetParam();
  EXPECT_EQ(UnitNormalizer::canonicalName(c.name, c.original, c.unit), c.canonical);
}

// Wording in the name wins over the unit: "Lymphocyte percentage" stays a percentage beside
// 10^9/L, and "Neutrophil count" stays absolute beside %. For a plain name, % and 10^9/L pick the
// form, and cells/uL picks neither.
INSTANTIATE_TEST_SUITE_P(
    WhiteCells, CanonicalNameTest,
    testing::Values(NameCase{"Neutrophils", "", "%", "Neutrophils (%)"},
                    NameCase{"Neutrophils", "", "10^9/L", "Absolute neutrophils"},
                    NameCase{"Neutrophils", "", "K/\u00B5L", "Absolute neutrophils"},
                    NameCase{"Neutrophils", "", "cells/\u00B5L", "Neutrophils"},
                    NameCase{"Neutrophils %", "", "", "Neutrophils (%)"},
                    NameCase{"Lymphocyte percentage", "", "10^9/L", "Lymphocytes (%)"},
                    NameCase{"Neutrophil count", "", "%", "Absolute neutrophils"},
                    NameCase{"Absolute neutrophil count", "", "", "Absolute neutrophils"},
                    NameCase{"Eosinophils (abs)", "", "", "Absolute eosinophils"},
                    NameCase{"Immature granulocytes", "", "%", "Immature granulocytes (%)"},
                    // Only a plain name takes its meaning from the unit.
                    NameCase{"Segmented neutrophils", "", "%", "Segmented neutrophils"},
                    NameCase{"Band neutrophils", "", "%", "Band neutrophils"},
                    NameCase{"Neutrophil/lymphocyte ratio", "", "", "Neutrophil/lymphocyte ratio"},
                    NameCase{"Urine monocytes", "", "%", "Urine monocytes"},
                    NameCase{"Monocytes/lymphocytes (%)", "", "", "Lymphocytes (%)"}));

// The name of MCH is contained in the name of MCHC, so the longer one must not be caught by the
// rule for the shorter. RDW-CV merges into RDW, but RDW-SD is a different measure in fL and keeps
// its name.
INSTANTIATE_TEST_SUITE_P(
    OtherFamilies, CanonicalNameTest,
    testing::Values(NameCase{"RDW-CV", "", "%", "RDW"}, NameCase{"RDW-SD", "", "fL", "RDW-SD"},
                    NameCase{"Red cell distribution width", "", "", "RDW"},
                    NameCase{"Mean corpuscular haemoglobin concentration", "", "", "MCHC"},
                    NameCase{"Mean Corpuscular Hemoglobin", "", "", "MCH"},
                    NameCase{"Mean corpuscular volume", "", "", "MCV"},
                    NameCase{"Home postprandial glucose", "", "", "Postprandial glucose (home)"},
                    NameCase{"SCORE2 (without smoking)", "", "",
                             "SCORE2 cardiovascular risk (hypothetical, without smoking)"},
                    NameCase{"SCORE2 non-smoker", "", "",
                             "SCORE2 cardiovascular risk (hypothetical, without smoking)"},
                    NameCase{"SCORE2", "", "%", "SCORE2"}, NameCase{"Glucose", "", "", "Glucose"}));

// For these names the original wording decides, not the name: the adjusted name with no original
// falls back to plain eGFR. The "non" forms contain the same words as the adjusted ones and still
// have to give eGFR.
INSTANTIATE_TEST_SUITE_P(
    Egfr, CanonicalNameTest,
    testing::Values(NameCase{"eGFR", "eGFR (African American)", "", "eGFR (if African-American)"},
                    NameCase{"eGFR", "eGFR (non-African American)", "", "eGFR"},
                    NameCase{"eGFR", "eGFR non black", "", "eGFR"}, NameCase{"eGFR", "", "", "eGFR"},
                    NameCase{"eGFR (if African-American)", "", "", "eGFR"},
                    NameCase{"eGFR (if African-American)", "eGFR Black", "", "eGFR (if African-American)"},
                    NameCase{"eGFR", "eGFR Afroameri\u010Dania", "", "eGFR"},
                    // Other eGFR names are not merged.
                    NameCase{"eGFR CKD-EPI", "african", "", "eGFR CKD-EPI"}));

}  // namespace
}  // namespace orvane
