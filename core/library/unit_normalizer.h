#pragma once

#include <optional>
#include <string>
#include <string_view>

// Lab test names and results in one canonical form, so that results of one test reported by
// different laboratories can be charted and compared on one scale. All functions are pure and
// safe on any thread. An absent unit or untranslated name is passed as the empty text.
namespace orvane::UnitNormalizer {

// A result in the canonical unit of its test.
struct Normalized {
  double value = 0;
  std::string unit;
  bool operator==(const Normalized&) const = default;
};

// The name under which an observation is stored: the variants of white-cell shares and counts,
// red-cell indices, home post-meal glucose, SCORE2 without smoking and the eGFR variant for
// African-American patients are merged; every other name is returned unchanged. `nameOriginal` is
// the name as the report wrote it (it alone decides the eGFR variant).
std::string canonicalName(std::string_view name, std::string_view nameOriginal = {},
                          std::string_view unit = {});

// One result of the test `name` (its canonical name) in the test's canonical unit. Without a unit
// the unit is inferred from the size of the value where the test's plausible ranges allow it.
// Absent when the value is absent, or when there is no unit and nothing can be inferred. A unit
// that no rule knows is kept as reported, in its usual spelling when it has one.
std::optional<Normalized> normalize(std::string_view name, std::optional<double> value,
                                    std::string_view unit = {});

// A bound of the reference range of a reading, in the unit that `normalize` gives the reading.
// `like` is the reading's reported value: when the range has no unit of its own it is taken to be
// in the reading's unit, and the bound is converted by the very rule that converts the reading
// (for HbA1c an affine one: 42 with a reading of 48 mmol/mol gives 5.99 % DCCT).
std::optional<double> normalizeBound(std::string_view name, double bound, std::string_view unit = {},
                                     std::optional<double> like = std::nullopt);

}  // namespace orvane::UnitNormalizer
