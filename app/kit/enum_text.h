#pragma once

// The texts shown for the values of an enumeration, in one table beside its declaration, and one
// pair of functions from a value to its text and back. An enumeration gives its table as
//
//   template <>
//   struct EnumTexts<MealGroup> {
//     static constexpr std::array table{EnumText{MealGroup::before, "Fasting / before a meal"}, …};
//   };

#include <array>
#include <optional>

#include <QString>

namespace orvane::app {

template <typename Enum>
struct EnumText {
  Enum value;
  const char* text;  // UTF-8
};
template <typename Enum>
EnumText(Enum, const char*) -> EnumText<Enum>;

template <typename Enum>
struct EnumTexts;

// The value's text; an empty one for a value the table leaves out.
template <typename Enum>
QString textOf(Enum value) {
  for (const EnumText<Enum>& entry : EnumTexts<Enum>::table)
    if (entry.value == value) return QString::fromUtf8(entry.text);
  return {};
}

// The value whose text this is, exactly (case-sensitive).
template <typename Enum>
std::optional<Enum> fromText(const QString& text) {
  for (const EnumText<Enum>& entry : EnumTexts<Enum>::table)
    if (text == QString::fromUtf8(entry.text)) return entry.value;
  return std::nullopt;
}

}  // namespace orvane::app
