/*
 * Gives laboratory results and body measurements a common name and a common unit, so that readings
 * from different reports can be compared. canonicalName() settles the name, normalize() converts a
 * value, and normalizeBound() converts a limit of a reference range. For both conversions the unit
 * is turned into its UnitKey, conversionFor() finds the first rule that fits name, key and value,
 * and apply() calculates and rounds. Where the unit is missing, many rules infer it from the size
 * of the value, so changing a cut-off changes which unit a bare number is taken to be in.
 */
#include "core/library/unit_normalizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "core/library/unit_key.h"
#include "core/text/folding.h"
#include "core/text/strings.h"

namespace orvane::UnitNormalizer {

namespace {

using text::contains;

// Compares whole strings, where containsAnyOf() below accepts a part. The rules depend on the
// difference: "mch" as a part would also be found in "mchc".
bool isAnyOf(std::string_view s, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool containsAnyOf(std::string_view s, std::initializer_list<std::string_view> list) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view part) { return contains(s, part); });
}

// ---------------------------------------------------------------------------------------------
// Canonical names

std::string canonicalWhiteCell(const std::string& n, std::string_view unit) {
  // The entries are lower case, like n, and singular, so that both "neutrophil" and "neutrophils"
  // are found.
  static constexpr std::array<std::string_view, 6> cells{"basophil", "eosinophil", "lymphocyte",
                                                         "monocyte", "neutrophil", "immature granulocyte"};
  const auto found =
      std::find_if(cells.begin(), cells.end(), [&](std::string_view w) { return contains(n, w); });
  // An empty result sends canonicalName() on to its other rules. Urine findings, ratios such as
  // neutrophil/lymphocyte and band cells are different measurements and must not take the name of
  // the blood count.
  if (found == cells.end() || containsAnyOf(n, {"urine", "ratio", "band"})) return {};
  const std::string cell(*found);
  std::string display = cell + "s";
  // Works on ASCII codes: 'n' - 'a' + 'A' is 'N', so "neutrophils" becomes "Neutrophils". An entry
  // added to the list must therefore start with a letter from a to z.
  display[0] = static_cast<char>(display[0] - 'a' + 'A');
  const bool plain = n == cell || n == cell + "s";
  const std::string share = display + " (%)";
  const std::string absolute = "Absolute " + cell + "s";

  // A percentage in the name is tested first and so wins over "absolute" or "count" in the same
  // name.
  if (contains(n, "%") || contains(n, "percent")) return share;
  // For a bare cell name the unit decides: "Lymphocytes" in "%" becomes "Lymphocytes (%)", and in
  // "K/µL", whose key is "10^9/l", it becomes "Absolute lymphocytes". With another unit or none it
  // stays undecided.
  const std::string key = UnitKey::of(unit);
  if (plain && key == "%") return share;
  if (n.starts_with("absolute") || n.ends_with("absolute") || contains(n, "(abs") || n.ends_with(" count"))
    return absolute;
  if (plain && key == "10^9/l") return absolute;
  return {};
}

// ---------------------------------------------------------------------------------------------
// Unit conversion rules

// How a case of a rule turns a value into the canonical unit.
struct Conversion {
  enum class Op { kKeep, kMultiply, kDivide, kHbA1cToDcct, kFahrenheitToCelsius, kSpecificGravity };
  Op op = Op::kKeep;
  // Read for kMultiply and kDivide alone; the last three operations have their formulas in
  // apply().
  double factor = 1;
  int decimals = -1;  // -1: not rounded
  // A view that owns nothing: the rules pass literals and constants, which live as long as the
  // program. A temporary string here would dangle.
  std::string_view unit;
};

// The number is rounded at most, but the unit can still change its label: sodium of 140 mEq/L
// becomes 140 mmol/L.
Conversion keep(int decimals, std::string_view unit) {
  return {Conversion::Op::kKeep, 1, decimals, unit};
}
Conversion times(double factor, int decimals, std::string_view unit) {
  return {Conversion::Op::kMultiply, factor, decimals, unit};
}
Conversion over(double factor, int decimals, std::string_view unit) {
  return {Conversion::Op::kDivide, factor, decimals, unit};
}

// Halves away from zero, in decimal places.
double rounded(double v, int decimals) {
  if (decimals < 0) return v;
  // The table ends at three decimals, so a rule must not ask for more. With two decimals 5.172
  // becomes 517.2, then 517, then 5.17.
  static constexpr std::array<double, 4> scale{1, 10, 100, 1000};
  const double p = scale[static_cast<std::size_t>(decimals)];
  return std::round(v * p) / p;
}

double apply(const Conversion& c, double v) {
  double r = v;
  switch (c.op) {
    case Conversion::Op::kKeep:
      break;
    case Conversion::Op::kMultiply:
      r = v * c.factor;
      break;
    case Conversion::Op::kDivide:
      r = v / c.factor;
      break;
    case Conversion::Op::kHbA1cToDcct:
      // From mmol/mol to percent: 48 gives 48 / 10.929 + 2.15, which rounds to 6.54. Because of
      // the added constant a single factor could not express it.
      r = v / 10.929 + 2.15;
      break;
    case Conversion::Op::kFahrenheitToCelsius:
      r = (v - 32) * 5 / 9;
      break;
    case Conversion::Op::kSpecificGravity:
      // Specific gravity is also written without its decimal point: 1015 becomes 1.015, while
      // 1.015 is left alone.
      r = v > 100 ? v / 1000 : v;
      break;
  }
  return rounded(r, c.decimals);
}

constexpr std::string_view kMmolL = "mmol/L";
constexpr std::string_view kUmolL = "\u00B5mol/L";

// The conversion rules for one lower-cased name n, unit key k and value v, in families tried in
// order: the first case of the first rule that holds wins.
struct UnitConversionRules {
  // A number without a unit counts as mg/dL when it is large for mmol/L: a cholesterol of 200 or a
  // glucose of 95 does, a cholesterol of 5.2 does not.
  UnitConversionRules(const std::string& name, const std::string& key, double value)
      : n(name),
        k(key),
        v(value),
        noUnit(k.empty()),
        mgdlGiven(k == "mg/dl" || (noUnit && isLipidName(n) && v > 20) ||
                  (noUnit && contains(n, "glucose") && v > 30)),
        mmolGiven(k == "mmol/l"),
        words(text::letterWords(n)) {}

  std::optional<Conversion> first() const {
    using Family = std::optional<Conversion> (UnitConversionRules::*)() const;
    // The order matters where names overlap. "Cholesterol/HDL ratio" also contains "cholesterol",
    // so ratios come before lipids, which would otherwise label a bare 4.2 as mmol/L.
    static constexpr std::array<Family, 15> families{
        &UnitConversionRules::ratios,          &UnitConversionRules::glucose,
        &UnitConversionRules::specificGravity, &UnitConversionRules::freeThyroxine,
        &UnitConversionRules::electrolytes,    &UnitConversionRules::cReactiveProtein,
        &UnitConversionRules::lipids,          &UnitConversionRules::renalAndBiliary,
        &UnitConversionRules::hba1c,           &UnitConversionRules::egfr,
        &UnitConversionRules::enzymes,         &UnitConversionRules::haemoglobinAndProteins,
        &UnitConversionRules::bloodCount,      &UnitConversionRules::tsh,
        &UnitConversionRules::vitalSigns};
    for (const Family family : families)
      if (auto c = (this->*family)()) return c;
    return std::nullopt;
  }

  // Covers the same names as rules 8 and 9 in lipids(). A name added there but not here would lose
  // the mg/dL reading of large bare numbers.
  static bool isLipidName(const std::string& name) {
    return contains(name, "cholesterol") || name == "ldl" || name == "hdl" || contains(name, "triglyceride");
  }
  // Looks for whole words, so that "ast" is not found inside "fasting".
  bool hasWord(std::initializer_list<std::string_view> list) const {
    return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return isAnyOf(w, list); });
  }

  // A family returns nothing when none of its cases holds, even if the name matched, and first()
  // then tries the next one.
  std::optional<Conversion> ratios() const;
  std::optional<Conversion> glucose() const;
  std::optional<Conversion> specificGravity() const;
  std::optional<Conversion> freeThyroxine() const;
  std::optional<Conversion> electrolytes() const;
  std::optional<Conversion> cReactiveProtein() const;
  std::optional<Conversion> lipids() const;
  std::optional<Conversion> renalAndBiliary() const;
  std::optional<Conversion> hba1c() const;
  std::optional<Conversion> egfr() const;
  std::optional<Conversion> enzymes() const;
  std::optional<Conversion> haemoglobinAndProteins() const;
  std::optional<Conversion> bloodCount() const;
  std::optional<Conversion> tsh() const;
  std::optional<Conversion> vitalSigns() const;

  // The name and key are references, so an instance must not outlive the strings it was built
  // from; conversionFor() uses it within one expression.
  const std::string& n;
  const std::string& k;
  const double v;
  // Members are initialized in the order they are declared, and mgdlGiven is computed from n, k, v
  // and noUnit, so it has to stay below them.
  const bool noUnit;
  const bool mgdlGiven;  // milligrams per decilitre, stated or read from the size of the value
  const bool mmolGiven;
  const std::vector<std::string> words;
};

// Albumin/creatinine and other ratios.
std::optional<Conversion> UnitConversionRules::ratios() const {
  // 1 albumin/creatinine ratio
  if ((contains(n, "albumin") && contains(n, "creatinine")) || n == "uacr" || n == "acr") {
    // µg/mg is the same ratio as mg/g, and g/mol the same as mg/mmol, so two cases cover four
    // units. For example, 300 mg/g / 8.84 gives 33.94 mg/mmol.
    if (k == "mg/g" || k == "ug/mg") return over(8.84, 2, "mg/mmol");
    if (k == "mg/mmol" || k == "g/mol") return keep(2, "mg/mmol");
  }
  // 2 other ratios
  if (hasWord({"ratio"}) && !contains(n, "albumin") && !contains(n, "protein")) return keep(-1, "");
  return std::nullopt;
}

std::optional<Conversion> UnitConversionRules::glucose() const {
  // 3 glucose
  if (contains(n, "glucose") && !n.starts_with("urine")) {
    // 90 mg/dL / 18.016 gives 5.00 mmol/L. A bare number above 30 takes this path too, one above 1
    // and up to 30 is kept as mmol/L, and one of 1 or less gets no conversion.
    if (mgdlGiven) return over(18.016, 2, kMmolL);
    if (mmolGiven || (noUnit && v > 1 && v <= 30)) return keep(2, kMmolL);
  }
  return std::nullopt;
}

std::optional<Conversion> UnitConversionRules::specificGravity() const {
  // 4 specific gravity
  if (contains(n, "specific gravity")) return Conversion{Conversion::Op::kSpecificGravity, 1, 3, ""};
  return std::nullopt;
}

std::optional<Conversion> UnitConversionRules::freeThyroxine() const {
  // 5 free thyroxine
  if (isAnyOf(n, {"free t4", "ft4", "free thyroxine"})) {
    // 1.2 ng/dL gives 15.45 pmol/L. A bare number of 5 or less is not converted, as it could be in
    // either unit.
    if (k == "ng/dl") return times(12.871, 2, "pmol/L");
    if (k == "pmol/l" || (noUnit && v > 5)) return keep(2, "pmol/L");
  }
  return std::nullopt;
}

std::optional<Conversion> UnitConversionRules::electrolytes() const {
  // 6 electrolytes
  struct Range {
    std::string_view name;
    double low, high;
  };
  // The limits are inclusive and matter for bare numbers alone. These ions carry a single charge,
  // so mEq/L and mmol/L have the same number.
  static constexpr std::array<Range, 3> ranges{
      {{"sodium", 110, 170}, {"potassium", 2, 9}, {"chloride", 70, 130}}};
  for (const auto& e : ranges)
    if (n == e.name && (k == "mmol/l" || k == "meq/l" || (noUnit && v >= e.low && v <= e.high)))
      return keep(2, kMmolL);
  return std::nullopt;
}

std::optional<Conversion> UnitConversionRules::cReactiveProtein() const {
  // 7 C-reactive protein
  if (n == "crp" || n == "c-reactive protein") {
    // Without a unit mg/L is assumed whatever the size, so a CRP in mg/dL is multiplied by 10 just
    // when its unit is stated.
    if (k == "mg/l" || noUnit) return keep(2, "mg/L");
    if (k == "mg/dl") return times(10, 2, "mg/L");
  }
  return std::nullopt;
}

// Cholesterols and triglycerides.
std::optional<Conversion> UnitConversionRules::lipids() const {
  // 8 cholesterol
  if (contains(n, "cholesterol") || n == "ldl" || n == "hdl") {
    // 200 mg/dL / 38.67 gives 5.17 mmol/L. The bare cases meet at 20, so a positive number without
    // a unit falls in one or the other, while zero or less falls in neither.
    if (mgdlGiven) return over(38.67, 2, kMmolL);
    if (mmolGiven || (noUnit && v > 0 && v <= 20)) return keep(2, kMmolL);
  }
  // 9 triglycerides
  if (contains(n, "triglyceride")) {
    // Triglycerides need a divisor of their own because their molar mass differs: 150 mg/dL gives
    // 1.69 mmol/L.
    if (mgdlGiven) return over(88.57, 2, kMmolL);
    if (mmolGiven || (noUnit && v > 0 && v <= 20)) return keep(2, kMmolL);
  }
  return std::nullopt;
}

// Creatinine, uric acid and bilirubin.
std::optional<Conversion> UnitConversionRules::renalAndBiliary() const {
  // 10 creatinine
  if (contains(n, "creatinine") && !contains(n, "clearance") && !n.starts_with("urine")) {
    // 1.1 mg/dL gives 97.26 µmol/L. A bare number below 10 is read as mg/dL and one from 20 up as
    // µmol/L; those in between fit neither clearly and get no conversion.
    if (mgdlGiven || (noUnit && v < 10)) return times(88.42, 2, kUmolL);
    if (k == "umol/l" || (noUnit && v >= 20)) return keep(2, kUmolL);
  }
  // 11 uric acid
  if (contains(n, "uric acid")) {
    // Here the bare cases leave no gap: 6 is read as mg/dL and gives 356.88 µmol/L, while 20 or
    // more is taken as µmol/L already.
    if (mgdlGiven || (noUnit && v < 20)) return times(59.48, 2, kUmolL);
    if (k == "umol/l" || (noUnit && v >= 20)) return keep(2, kUmolL);
  }
  // 12 bilirubin
  if (contains(n, "bilirubin") && !n.starts_with("urine")) {
    // Bilirubin has no case for a bare number, so its unit must be stated: 1.2 mg/dL gives 20.5
    // µmol/L.
    if (mgdlGiven) return times(17.1, 1, kUmolL);
    if (k == "umol/l") return keep(1, kUmolL);
  }
  return std::nullopt;
}

std::optional<Conversion> UnitConversionRules::hba1c() const {
  // 13 HbA1c
  if (contains(n, "hba1c")) {
    // A bare 48 is read as mmol/mol and a bare 6.5 as percent, with the cut at 20. The key is
    // searched for a part, so a percent sign with further text after it still matches.
    if (contains(k, "mmol/mol") || (noUnit && v >= 20))
      return Conversion{Conversion::Op::kHbA1cToDcct, 1, 2, "% DCCT"};
    if (contains(k, "%") || (noUnit && v < 20)) return keep(2, "% DCCT");
  }
  return std::nullopt;
}

std::optional<Conversion> UnitConversionRules::egfr() const {
  // 14 eGFR
  if (n.starts_with("egfr") || contains(n, "glomerular filtration")) {
    constexpr std::string_view unit = "mL/min/1.73 m\u00B2";
    // UnitKey::of() has already cut off any body surface part, so the short keys suffice. 1.5 mL/s
    // gives 90 mL/min, and a bare number of up to 5 is likewise read as mL/s.
    if (k == "ml/s") return times(60, 1, unit);
    if (k == "ml/min" || (noUnit && v > 5)) return keep(1, unit);
    if (noUnit && v > 0 && v <= 5) return times(60, 1, unit);
  }
  return std::nullopt;
}

std::optional<Conversion> UnitConversionRules::enzymes() const {
  // 15 enzymes
  if (hasWord({"alt", "ast", "ggt", "alp", "ck", "ldh"}) || contains(n, "amylase") || contains(n, "lipase")) {
    // One µkat/L is 60 U/L, so 0.5 becomes 30. Bare numbers are split at 3: smaller positive ones
    // are read as µkat/L, the rest from 3 up as U/L.
    if (k == "ukat/l") return times(60, 1, "U/L");
    if (k == "u/l") return keep(1, "U/L");
    if (noUnit && v > 0 && v < 3) return times(60, 1, "U/L");
    if (noUnit && v >= 3) return keep(1, "U/L");
  }
  return std::nullopt;
}

std::optional<Conversion> UnitConversionRules::haemoglobinAndProteins() const {
  // 16 haemoglobin
  if (isAnyOf(n, {"hemoglobin", "haemoglobin", "mchc"}) ||
      n.starts_with("mean corpuscular hemoglobin concentration") ||
      n.starts_with("mean corpuscular haemoglobin concentration")) {
    // 140 g/L becomes 14 g/dL. Bare numbers from 50 up are read as g/L and those between 5 and 40
    // as g/dL; others are left unconverted.
    if (k == "g/l" || (noUnit && v >= 50)) return over(10, 2, "g/dL");
    if (k == "g/dl" || (noUnit && v > 5 && v < 40)) return keep(2, "g/dL");
  }
  // 17 proteins
  if (isAnyOf(n, {"albumin", "total protein", "globulin", "total globulin"})) {
    // Proteins are converted from a stated unit alone, since no case here looks at the size of the
    // value.
    if (k == "g/l") return over(10, 2, "g/dL");
    if (k == "g/dl") return keep(2, "g/dL");
  }
  return std::nullopt;
}

// Haematocrit, cell counts and red cell indices.
std::optional<Conversion> UnitConversionRules::bloodCount() const {
  // 18 haematocrit
  if (n == "hematocrit" || n == "haematocrit") {
    // A fraction becomes a percentage: 0.42 gives 42. The value is checked even when the unit says
    // fraction, so 42 labelled "l/l" is not multiplied to 4200.
    if (v <= 1 && (noUnit || isAnyOf(k, {"l/l", "1", "ratio", "pomer", "podiel"}))) return times(100, 1, "%");
    if (k == "%" || (noUnit && v > 10)) return keep(1, "%");
  }
  // 19 white cells and platelets
  if (isAnyOf(n, {"wbc", "platelets", "leukocytes"}) || n.starts_with("absolute ")) {
    // The prefix also admits the "Absolute ..." names that canonicalWhiteCell() builds. K/µL
    // arrives here as "10^9/l", and its number needs no change.
    if (k == "10^9/l" || (noUnit && v >= 0 && v < 2000)) return keep(2, "\u00D710\u2079/L");
  }
  // 20 red cells
  if (n == "rbc" || n == "erythrocytes") {
    if (k == "10^12/l" || (noUnit && v > 1 && v < 10)) return keep(2, "\u00D710\u00B9\u00B2/L");
  }
  // 21 cell volumes
  if (isAnyOf(n, {"mcv", "mean platelet volume", "platelet distribution width"})) {
    if (k == "fl" || (noUnit && v > 3 && v < 160)) return keep(1, "fL");
  }
  // 22 MCH
  if (n == "mch" && (k == "pg" || (noUnit && v > 10 && v < 50))) return keep(1, "pg");
  // 23 RDW
  if (n == "rdw" && (k == "%" || (noUnit && v > 5 && v < 35))) return keep(1, "%");
  return std::nullopt;
}

// UnitKey::of() merges µIU/mL, mU/L and µU/mL into "miu/l", and these have equal numbers, so
// keeping the value is enough. A bare number is not interpreted.
std::optional<Conversion> UnitConversionRules::tsh() const {
  // 24 TSH
  if (n == "tsh" && k == "miu/l") return keep(3, "mIU/L");
  return std::nullopt;
}

// Body measurements and vital signs.
std::optional<Conversion> UnitConversionRules::vitalSigns() const {
  // 25 body weight
  if (isAnyOf(n, {"weight", "body weight", "lean body mass"})) {
    if (isAnyOf(k, {"lb", "lbs", "pounds"})) return times(0.45359, 2, "kg");
    if (k == "kg" || k == "kgs") return keep(2, "kg");
    // A bare weight above 130 is taken as pounds: 150 gives 68.04 kg, whereas 130 stays 130 kg.
    if (noUnit && v > 130) return times(0.45359, 2, "kg");
    if (noUnit && v <= 130) return keep(2, "kg");
  }
  // 26 blood pressure, and any result reported in mmHg
  if (n.starts_with("blood pressure") || isAnyOf(k, {"mmhg", "mm/hg", "mmofhg"})) {
    // Reached through the name or through the unit, so any result in mmHg gets this one spelling.
    // "torr" is accepted here for blood pressure; for other names displayUnit() relabels it.
    if (isAnyOf(k, {"mmhg", "mm/hg", "mmofhg", "torr"}) || noUnit) return keep(-1, "mmHg");
  }
  // 27 body mass index
  if (n == "bmi" || n == "body mass index") {
    if (isAnyOf(k, {"kg/m2", "kg/m^2", "kg/sqm"}) || (noUnit && v >= 10 && v <= 80))
      return keep(2, "kg/m\u00B2");
  }
  // 28 respiratory rate
  if (n == "respiratory rate" || n == "respiration rate") {
    if (isAnyOf(k,
                {"/min", "breaths/min", "1/min", "bpm", "/minute", "min-1", "count/min", "rpm", "br/min"}) ||
        (noUnit && v >= 5 && v <= 60))
      return keep(1, "breaths/min");
  }
  // 29 oxygen saturation
  if (n == "spo2" || n == "o2 saturation" || contains(n, "oxygen saturation")) {
    // A bare value of up to 1 is read as a fraction, so 0.97 becomes 97 %. With "%" stated the
    // number is kept, however small.
    if (noUnit && v <= 1) return times(100, 1, "%");
    if (k == "%" || (noUnit && v >= 50 && v <= 100)) return keep(1, "%");
  }
  // 30 ECG intervals
  if (n.ends_with(" interval") || isAnyOf(n, {"qrs duration", "qtc", "qt"})) {
    // Seconds become milliseconds, so 0.42 gives 420. Bare numbers below 2 are read as seconds and
    // those from 20 to 1000 as milliseconds.
    if (isAnyOf(k, {"s", "sec", "second", "seconds"}) || (noUnit && v > 0 && v < 2))
      return times(1000, 0, "ms");
    if (k == "ms" || k == "msec" || (noUnit && v >= 20 && v <= 1000)) return keep(0, "ms");
  }
  // 31 heart rate
  if (isAnyOf(n, {"heart rate", "resting heart rate", "pulse"})) {
    // A bare number of any size is accepted as beats per minute, unlike the respiratory rate
    // above, which has to lie between 5 and 60.
    if (isAnyOf(k,
                {"/min", "bpm", "beats/min", "min-1", "1/min", "beatsperminute", "/minute", "count/min"}) ||
        noUnit)
      return keep(-1, "bpm");
  }
  // 32 height
  if (n == "height") {
    // The ranges for bare numbers do not overlap: 170 is centimetres, 1.7 metres and 70 inches,
    // the last giving 177.8 cm.
    if (k == "cm" || (noUnit && v >= 120 && v <= 230)) return keep(1, "cm");
    if (k == "m" || (noUnit && v > 1.2 && v < 2.3)) return times(100, 1, "cm");
    if (isAnyOf(k, {"in", "inches", "\""}) || (noUnit && v >= 48 && v <= 84)) return times(2.54, 1, "cm");
    // Feet must be stated, because a bare 5.5 would fit no range above. 5.5 ft gives 167.6 cm.
    if (k == "ft" && v >= 3 && v <= 8) return times(30.48, 1, "cm");
  }
  // 33 temperature
  if (n == "temperature" || n == "body temperature") {
    // A lone degree sign does not name the scale, so it is treated like a missing unit and the
    // range decides: 98.6 is Fahrenheit and gives 37 °C, while 37 is Celsius.
    const bool bareDegrees = noUnit || k == "\u00B0";
    if (isAnyOf(k, {"f", "\u00B0f", "degf"}) || (bareDegrees && v >= 90 && v <= 110))
      return Conversion{Conversion::Op::kFahrenheitToCelsius, 1, 1, "\u00B0C"};
    if (isAnyOf(k, {"c", "\u00B0c", "degc"}) || (bareDegrees && v >= 30 && v <= 45))
      return keep(1, "\u00B0C");
  }
  return std::nullopt;
}

// The first case of the first rule that holds for the lower-cased name n, the unit key k and the
// value v; nothing when no rule gives one.
std::optional<Conversion> conversionFor(const std::string& n, const std::string& k, double v) {
  return UnitConversionRules(n, k, v).first();
}

// The usual spelling of a unit key that no conversion rule covers.
const std::string* displayUnit(const std::string& key) {
  // Changes the spelling, not the number, and must be asked with a key from UnitKey::of(). The map
  // is static, so the returned pointer stays valid; null means the key is not listed.
  static const std::unordered_map<std::string, std::string> spelling{
      {"mmol/l", "mmol/L"},
      {"umol/l", "\u00B5mol/L"},
      {"nmol/l", "nmol/L"},
      {"pmol/l", "pmol/L"},
      {"mg/l", "mg/L"},
      {"g/l", "g/L"},
      {"ug/l", "\u00B5g/L"},
      {"ng/l", "ng/L"},
      {"mg/dl", "mg/dL"},
      {"g/dl", "g/dL"},
      {"ng/dl", "ng/dL"},
      {"ug/dl", "\u00B5g/dL"},
      {"ng/ml", "ng/mL"},
      {"pg/ml", "pg/mL"},
      {"ug/ml", "\u00B5g/mL"},
      {"miu/l", "mIU/L"},
      {"u/l", "U/L"},
      {"ukat/l", "\u00B5kat/L"},
      {"fl", "fL"},
      {"/ul", "/\u00B5L"},
      {"10^9/l", "\u00D710\u2079/L"},
      {"10^12/l", "\u00D710\u00B9\u00B2/L"},
      {"mm/hr", "mm/h"},
      {"mm/h", "mm/h"},
      {"meq/l", "mEq/L"},
      {"torr", "mmHg"},
      {"/min", "/min"},
      {"kg/m2", "kg/m\u00B2"},
  };
  const auto it = spelling.find(key);
  return it == spelling.end() ? nullptr : &it->second;
}

}  // namespace

std::string canonicalName(std::string_view name, std::string_view nameOriginal, std::string_view unit) {
  const std::string n = text::lowercase(name);

  // Cell names go first because they are the ones that need the unit; the rules below go by the
  // name and, for eGFR, the original name.
  if (std::string cell = canonicalWhiteCell(n, unit); !cell.empty()) return cell;

  // The hypothetical figure gets a name of its own, so it is not mixed with other SCORE2 results,
  // which keep the name they came with.
  if (n.starts_with("score2") && containsAnyOf(n, {"without smoking", "non-smok", "nonsmok"}))
    return "SCORE2 cardiovascular risk (hypothetical, without smoking)";

  if (isAnyOf(n, {"red cell distribution width", "red blood cell distribution width", "rdw-cv", "rdw cv"}))
    return "RDW";
  if (isAnyOf(n, {"mean corpuscular hemoglobin concentration", "mean corpuscular haemoglobin concentration"}))
    return "MCHC";
  if (isAnyOf(n, {"mean corpuscular hemoglobin", "mean corpuscular haemoglobin"})) return "MCH";
  if (n == "mean corpuscular volume") return "MCV";

  if (isAnyOf(n, {"postprandial glucose (home monitoring)", "postprandial glucose (home)",
                  "self-monitored postprandial glucose", "home postprandial glucose",
                  "postprandial glucose (self-monitoring)"}))
    return "Postprandial glucose (home)";

  // The English name alone never decides the variant: models translate it into the name even
  // when the report gives the general result.
  if (n == "egfr" || n.starts_with("egfr (if")) {
    const std::string o = text::lowercase(nameOriginal);
    // "non-African" also contains "afric", so the negated forms have to be looked for separately.
    // With them, or with an empty original name, the result is plain "eGFR".
    const bool against =
        containsAnyOf(o, {"nonafr", "non-afr", "non afr", "non-black", "nonblack", "non black"});
    const bool forVariant = contains(o, "afric") || contains(o, "black");
    return forVariant && !against ? "eGFR (if African-American)" : "eGFR";
  }
  // An unknown name is returned with its own letter case, not in the lower-cased form used for
  // matching.
  return std::string(name);
}

std::optional<Normalized> normalize(std::string_view name, std::optional<double> value,
                                    std::string_view unit) {
  if (!value) return std::nullopt;
  const std::string n = text::lowercase(name);
  const std::string k = UnitKey::of(unit);
  if (const auto c = conversionFor(n, k, *value)) return Normalized{apply(*c, *value), std::string(c->unit)};
  // With neither a rule nor a unit there is nothing to label the value with, so no result is
  // given. With a unit but no rule, the value passes unchanged and the unit keeps its own spelling
  // unless displayUnit() knows a usual one.
  if (k.empty()) return std::nullopt;
  const std::string* spelled = displayUnit(k);
  return Normalized{*value, spelled ? *spelled : std::string(unit)};
}

std::optional<double> normalizeBound(std::string_view name, double bound, std::string_view unit,
                                     std::optional<double> like) {
  const std::string k = UnitKey::of(unit);
  // The reading, not the bound, picks the rule. For a bare weight of 150, read as pounds, a lower
  // bound of 120 becomes 54.43 kg; judged by its own size it would have stayed 120 kg.
  if (k.empty() && like) {
    // A range without a unit is in the reading's unit: convert the bound exactly as the reading
    // is converted. A ratio of the two values would be wrong for affine rules (HbA1c,
    // Fahrenheit) and is undefined for a reading of 0.
    if (const auto c = conversionFor(text::lowercase(name), k, *like)) return apply(*c, bound);
  }
  // Reached when the bound has a unit, when there is no reading, or when no rule fits the reading.
  // The bound is then converted on its own, and a bare one is judged by its own size.
  if (const auto r = normalize(name, bound, unit)) return r->value;
  return std::nullopt;
}

}  // namespace orvane::UnitNormalizer
