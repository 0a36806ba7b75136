/*
 * Pins the rules that turn a lab or vital-sign reading into its canonical unit, and the limits of
 * its reference range along with it. The first part runs normalize over tables of name, value and
 * unit, grouped by kind of test. Many rows sit on either side of a threshold, because a reading
 * without a unit has its unit inferred from its size. The second part runs normalizeBound, which
 * also gets the reading beside the bound, so that both are converted by the same rule.
 */
#include "core/library/unit_normalizer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvane {
namespace {

using UnitNormalizer::Normalized;

// An empty unit stands for a reading that came without one. An empty expected means that normalize
// must refuse the reading, which differs from returning it unchanged.
struct NormalizeCase {
  const char* name;
  double value;
  const char* unit;
  std::optional<Normalized> expected;
};

void PrintTo(const NormalizeCase& c, std::ostream* os) {
  *os << c.name << ' ' << c.value << " \"" << c.unit << '"';
}

std::optional<Normalized> is(double v, const char* unit) {
  return Normalized{v, unit};
}
// Expected where a number has no unit and its size fits no rule for that test. An unknown unit is
// another matter: it is passed through with its value.
const std::optional<Normalized> nothing = std::nullopt;

class NormalizeTest : public testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeTest, ConvertsToTheCanonicalUnit) {
  const auto& c = GetParam();
  const auto got = UnitNormalizer::normalize(c.name, c.value, c.unit);
  // This has to be an ASSERT: if one side were empty and the test went on, the lines below would
  // dereference an empty optional. When both are empty the case has passed, and the test returns
  // early.
  ASSERT_EQ(got.has_value(), c.expected.has_value()) << (got ? got->unit : std::string("nothing"));
  if (!got) return;
  EXPECT_EQ(got->unit, c.expected->unit);
  // Results are rounded to their decimals, so they must come out as the nearest double exactly.
  EXPECT_DOUBLE_EQ(got->value, c.expected->value);
}

// Without a unit the size decides: 30 is read as mmol/L and kept, 100 is read as mg/dL and
// converted, and 1 is refused. The factor is not a plain division by 18, which would turn 100 into
// 5.56 instead of 5.55. Urine glucose does not take the glucose rule and keeps its mg/dL.
INSTANTIATE_TEST_SUITE_P(Glucose, NormalizeTest,
                         testing::Values(NormalizeCase{"Glucose", 100, "mg/dL", is(5.55, "mmol/L")},
                                         NormalizeCase{"Glucose", 100, "", is(5.55, "mmol/L")},
                                         NormalizeCase{"Glucose", 30, "", is(30, "mmol/L")},
                                         NormalizeCase{"Glucose", 1, "", nothing},
                                         NormalizeCase{"Fasting glucose", 5.234, "mmol/L",
                                                       is(5.23, "mmol/L")},
                                         // A result in mmHg is taken as a pressure whatever the test.
                                         NormalizeCase{"Glucose", 100, "mmHg", is(100, "mmHg")},
                                         NormalizeCase{"Urine glucose", 100, "mg/dL", is(100, "mg/dL")}));

INSTANTIATE_TEST_SUITE_P(
    Chemistry, NormalizeTest,
    testing::Values(
        NormalizeCase{"LDL", 20, "", is(20, "mmol/L")}, NormalizeCase{"LDL", 20.5, "", is(0.53, "mmol/L")},
        NormalizeCase{"Total cholesterol", 200, "mg/dl", is(5.17, "mmol/L")},
        NormalizeCase{"Triglycerides", 150, "", is(1.69, "mmol/L")},
        NormalizeCase{"Creatinine", 1.0, "mg/dL", is(88.42, "\u00B5mol/L")},
        NormalizeCase{"Creatinine", 9.9, "", is(875.36, "\u00B5mol/L")},
        NormalizeCase{"Creatinine", 15, "", nothing},
        NormalizeCase{"Creatinine", 80, "\u03BCmol/l", is(80, "\u00B5mol/L")},
        NormalizeCase{"Creatinine clearance", 1.5, "mL/s", is(1.5, "mL/s")},
        NormalizeCase{"Creatinine clearance", 90, "", nothing},
        // The ratio rule finds no case for mg/dL, so the creatinine rule converts it.
        NormalizeCase{"Albumin/creatinine ratio", 1, "mg/dL", is(88.42, "\u00B5mol/L")},
        NormalizeCase{"Albumin/creatinine ratio", 30, "mg/g", is(3.39, "mg/mmol")},
        NormalizeCase{"LDL/HDL ratio", 3.2, "", is(3.2, "")},
        NormalizeCase{"LDL/HDL ratio", 3.2, "mmol/L", is(3.2, "")},
        NormalizeCase{"Uric acid", 6, "", is(356.88, "\u00B5mol/L")},
        NormalizeCase{"Total bilirubin", 1.2, "mg/dL", is(20.5, "\u00B5mol/L")},
        NormalizeCase{"Free T4", 1.2, "ng/dL", is(15.45, "pmol/L")},
        NormalizeCase{"Sodium", 140, "", is(140, "mmol/L")}, NormalizeCase{"Sodium", 100, "", nothing},
        NormalizeCase{"Potassium", 4.1, "mEq/L", is(4.1, "mmol/L")},
        NormalizeCase{"CRP", 0.5, "mg/dL", is(5, "mg/L")},
        NormalizeCase{"CRP", 3.14159, "", is(3.14, "mg/L")},
        NormalizeCase{"TSH", 2.3456, "\u00B5IU/mL", is(2.346, "mIU/L")},
        NormalizeCase{"TSH", 2.3, "", nothing}, NormalizeCase{"Specific gravity", 1020, "", is(1.02, "")},
        NormalizeCase{"Urine specific gravity", 1020, "g/mL", is(1.02, "")},
        NormalizeCase{"Specific gravity", 100, "", is(100, "")}));

INSTANTIATE_TEST_SUITE_P(HbA1cAndKidney, NormalizeTest,
                         testing::Values(NormalizeCase{"HbA1c", 48, "mmol/mol", is(6.54, "% DCCT")},
                                         NormalizeCase{"HbA1c", 6.5, "", is(6.5, "% DCCT")},
                                         NormalizeCase{"HbA1c", 20, "", is(3.98, "% DCCT")},
                                         NormalizeCase{"HbA1c (IFCC)", 42, "mmol/mol", is(5.99, "% DCCT")},
                                         NormalizeCase{"eGFR", 1.5, "mL/s/1.73m2",
                                                       is(90, "mL/min/1.73 m\u00B2")},
                                         NormalizeCase{"eGFR", 5, "", is(300, "mL/min/1.73 m\u00B2")},
                                         NormalizeCase{"eGFR", 5.1, "", is(5.1, "mL/min/1.73 m\u00B2")},
                                         NormalizeCase{"eGFR", 0, "", nothing},
                                         NormalizeCase{"Glomerular filtration rate", 88.06, "ml/min/1,73m2",
                                                       is(88.1, "mL/min/1.73 m\u00B2")}));

// A bare ALT of 2.5 is read as microkatal and multiplied by 60 to give 150, while 3 is already
// U/L. A stated unit wins over the size: a hematocrit of 0.45 L/L becomes 45, but 0.45 % stays a
// percentage and is only rounded to 0.5. Hemoglobin in g/L is divided by 10, and a bare 45 is
// refused because it fits neither g/dL nor g/L.
INSTANTIATE_TEST_SUITE_P(
    Blood, NormalizeTest,
    testing::Values(NormalizeCase{"ALT", 2.5, "", is(150, "U/L")}, NormalizeCase{"ALT", 3, "", is(3, "U/L")},
                    NormalizeCase{"ALT (SGPT)", 0.5, "\u00B5kat/l", is(30, "U/L")},
                    NormalizeCase{"Salt intake", 2, "", nothing},  // "alt" only as a whole word
                    NormalizeCase{"GGT", 40, "IU/L", is(40, "U/L")},
                    NormalizeCase{"Hemoglobin", 140, "g/L", is(14, "g/dL")},
                    NormalizeCase{"Hemoglobin", 14.2, "", is(14.2, "g/dL")},
                    NormalizeCase{"Hemoglobin", 45, "", nothing},
                    NormalizeCase{"Albumin", 42, "g/L", is(4.2, "g/dL")},
                    NormalizeCase{"Hematocrit", 0.45, "L/L", is(45, "%")},
                    NormalizeCase{"Hematocrit", 0.45, "%", is(0.5, "%")},
                    NormalizeCase{"Haematocrit", 42, "", is(42, "%")},
                    NormalizeCase{"WBC", 6.1, "K/\u00B5L", is(6.1, "\u00D710\u2079/L")},
                    NormalizeCase{"Absolute lymphocytes", 1.8, "", is(1.8, "\u00D710\u2079/L")},
                    NormalizeCase{"RBC", 4.5, "", is(4.5, "\u00D710\u00B9\u00B2/L")},
                    NormalizeCase{"MCV", 88.26, "", is(88.3, "fL")},
                    NormalizeCase{"MCH", 29.44, "pg", is(29.4, "pg")},
                    NormalizeCase{"RDW", 13.16, "", is(13.2, "%")}));

INSTANTIATE_TEST_SUITE_P(
    Vitals, NormalizeTest,
    testing::Values(
        NormalizeCase{"Weight", 131, "", is(59.42, "kg")}, NormalizeCase{"Weight", 130, "", is(130, "kg")},
        NormalizeCase{"Body weight", 150, "lbs", is(68.04, "kg")},
        NormalizeCase{"Blood pressure systolic", 128, "", is(128, "mmHg")},
        NormalizeCase{"Blood pressure diastolic", 82.5, "torr", is(82.5, "mmHg")},
        NormalizeCase{"BMI", 24.567, "kg/m\u00B2", is(24.57, "kg/m\u00B2")},
        NormalizeCase{"BMI", 5, "", nothing},
        NormalizeCase{"Respiratory rate", 16, "/min", is(16, "breaths/min")},
        NormalizeCase{"SpO2", 0.97, "", is(97, "%")},
        NormalizeCase{"Oxygen saturation", 98, "%", is(98, "%")},
        NormalizeCase{"QTc", 0.4205, "s", is(421, "ms")}, NormalizeCase{"QTc", 420.4, "ms", is(420, "ms")},
        NormalizeCase{"PR interval", 160, "", is(160, "ms")},
        NormalizeCase{"Heart rate", 72, "", is(72, "bpm")},
        NormalizeCase{"Pulse", 61.5, "beats/min", is(61.5, "bpm")},
        NormalizeCase{"Height", 84, "", is(213.4, "cm")}, NormalizeCase{"Height", 85, "", nothing},
        NormalizeCase{"Height", 1.78, "m", is(178, "cm")},
        NormalizeCase{"Height", 5.5, "ft", is(167.6, "cm")}, NormalizeCase{"Height", 9, "ft", is(9, "ft")},
        NormalizeCase{"Temperature", 98.6, "degF", is(37, "\u00B0C")},
        NormalizeCase{"Temperature", 100, "\u00B0", is(37.8, "\u00B0C")},
        NormalizeCase{"Temperature", 60, "\u00B0", is(60, "\u00B0")},
        NormalizeCase{"Temperature", 60, "", nothing},
        NormalizeCase{"Body temperature", 36.66, "\u00B0C", is(36.7, "\u00B0C")}));

// With no rule for the test, a known unit is still tidied, torr to mmHg and ng/ml to ng/mL, but
// the value keeps all its decimals. A number with neither a rule nor a unit means nothing and is
// refused.
INSTANTIATE_TEST_SUITE_P(Unrecognised, NormalizeTest,
                         testing::Values(NormalizeCase{"Ferritin", 45, "bananas", is(45, "bananas")},
                                         NormalizeCase{"Ferritin", 45, "torr", is(45, "mmHg")},
                                         NormalizeCase{"Ferritin", 45.123456, "ng/ml",
                                                       is(45.123456, "ng/mL")},
                                         NormalizeCase{"Ferritin", 45, "", nothing},
                                         NormalizeCase{"Vitamin B12", 300, "pmol/l", is(300, "pmol/L")}));

TEST(UnitNormalizerTest, AbsentValueGivesNothing) {
  EXPECT_EQ(UnitNormalizer::normalize("Glucose", std::nullopt, "mg/dL"), std::nullopt);
}

// The field like is the reading that the bound was printed beside, in the reading's raw units; it
// is empty when there is no reading.
struct BoundCase {
  const char* name;
  double bound;
  const char* unit;
  std::optional<double> like;
  std::optional<double> expected;
};

// An absent reading is printed as -1, since an optional cannot be streamed directly.
void PrintTo(const BoundCase& c, std::ostream* os) {
  *os << c.name << " bound " << c.bound << " \"" << c.unit << "\" like " << (c.like ? *c.like : -1);
}

class NormalizeBoundTest : public testing::TestWithParam<BoundCase> {};

// normalizeBound returns a bare number without a unit, so the table can only check the value.
TEST_P(NormalizeBoundTest, ConvertsTheBoundLikeItsReading) {
  const auto& c = GetParam();
  const auto got = UnitNormalizer::normalizeBound(c.name, c.bound, c.unit, c.like);
  ASSERT_EQ(got.has_value(), c.expected.has_value());
  if (got) {
    EXPECT_DOUBLE_EQ(*got, *c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, NormalizeBoundTest,
    testing::Values(
        BoundCase{"Glucose", 70, "", 100.0, 3.89}, BoundCase{"Creatinine", 0.6, "", 1.0, 53.05},
        BoundCase{"Temperature", 99.5, "", 98.6, 37.5}, BoundCase{"Temperature", 37.5, "", 36.6, 37.5},
        BoundCase{"Glucose", 3.9, "mmol/L", std::nullopt, 3.9},
        BoundCase{"Glucose", 3.9, "mmol/L", 100.0, 3.9},
        // A glucose reading of 0 does not normalise, so the bound is normalised by itself.
        BoundCase{"Glucose", 70, "", 0.0, 3.89},
        // The reading decides the unit of a range without one: 120 is pounds beside a 150 lb reading.
        BoundCase{"Weight", 120, "", 150.0, 54.43}, BoundCase{"Weight", 120, "", std::nullopt, 120},
        // HbA1c is converted affinely: the bound takes the same rule as the reading, not its ratio.
        BoundCase{"HbA1c", 42, "", 48.0, 5.99}, BoundCase{"HbA1c", 42, "mmol/mol", 48.0, 5.99},
        BoundCase{"HbA1c", 6.0, "", 5.8, 6.0},
        // Any reading that normalises gives its rule to the bound, a reading of 0 included.
        BoundCase{"Heart rate", 60, "", 0.0, 60}, BoundCase{"eGFR", 1.0, "", 1.5, 60},
        BoundCase{"Ferritin", 30, "", 45.0, std::nullopt}, BoundCase{"Ferritin", 30, "ng/mL", 45.0, 30}));

}  // namespace
}  // namespace orvane
