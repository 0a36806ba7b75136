#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::text {

// The shortest decimal text that reads back to the same double, in fixed notation from 1e-4 up
// to 1e16 with ".0" on whole values ("5.0", "0.25", "1000000000000.0"), in exponent notation
// outside that span ("1e+16"); "nan", "inf" and "-inf" for the values that are not finite.
std::string realText(double value);

// A decimal number written plainly: an optional sign, digits with an optional fraction (or a
// fraction alone) and an optional exponent, nothing around it. "nan", "inf", hexadecimal forms
// and values beyond the range of a double give nothing.
std::optional<double> parseReal(std::string_view text);

}  // namespace orvane::text
