#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// Everything fixed that the document pipeline says to the model: the instructions for reading one
// page and for extracting a whole document, and the strict JSON schemas of the two answers.
namespace orvane::Prompts {

// Names under which the schemas are sent as strict structured-output formats.
inline constexpr std::string_view pageSchemaName = "page_transcription";
inline constexpr std::string_view extractionSchemaName = "medical_document";

// Canonical English observation names offered to the model in the extraction instructions.
extern const std::array<std::string_view, 51> observationNames;

// An object schema: the given properties, every one of them required (sorted by byte order), no
// other property allowed.
nlohmann::json object(nlohmann::json properties);

// A string enumeration; when nullable, the type also admits null and null ends the value list.
nlohmann::json enumStr(const std::vector<std::string>& values, bool nullable);

// The schema of one page's answer (decoded as PageOCR). Built once, thread-safely, then read-only.
const nlohmann::json& pageSchema();

// The schema of one document's extraction answer (decoded as Extraction). Built once, thread-safely.
const nlohmann::json& extractionSchema();

// Instructions for reading page `page` of `of` of the file; the file name is inserted unchanged.
std::string pageInstructions(std::string_view filename, int page, int of);

// Instructions for extracting structured data from the whole file; the file name is inserted unchanged.
std::string extractionInstructions(std::string_view filename);

}  // namespace orvane::Prompts
