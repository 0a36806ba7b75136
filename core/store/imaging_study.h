#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/json_convention.h"

namespace orvane {

struct DicomSeries {
  std::optional<std::int64_t> number;
  std::string description;  // "Series" when the header has none
  std::optional<std::string> modality;
  std::int64_t imageCount = 0;
  static DicomSeries fromJSON(const nlohmann::json& value, const std::string& where = {});
  nlohmann::json toJSON() const;
  bool operator==(const DicomSeries&) const = default;
};

// A folder of exported pictures of a study.
struct ImageStack {
  std::string name;    // "Images" for pictures directly in the study folder
  std::string folder;  // relative to the records folder
  std::vector<std::string> files;
  static ImageStack fromJSON(const nlohmann::json& value, const std::string& where = {});
  nlohmann::json toJSON() const;
  bool operator==(const ImageStack&) const = default;

  std::string id() const { return folder + name; }
  // The name without a trailing "-- ..." note or "_-" hash.
  std::string displayName() const;
  // True when the stack is a run of numbered slices rather than named pictures.
  bool isSliceSeries() const;
  // A readable title for one picture file.
  static std::string imageTitle(std::string_view path);
};

struct WebViewer {
  std::string title;
  std::string path;  // the HTML file, relative to the records folder
  std::optional<std::string> preview;
  static WebViewer fromJSON(const nlohmann::json& value, const std::string& where = {});
  nlohmann::json toJSON() const;
  bool operator==(const WebViewer&) const = default;

  const std::string& id() const { return path; }
};

// One imaging study of the records folder. Display members are computed from the fields on
// every call (defined with the DICOM reader, core/dicom/study_display.cpp).
struct ImagingStudy {
  std::string id;
  std::string path;
  std::optional<std::string> modality;
  std::optional<std::string> studyDate;
  std::optional<std::string> description;
  std::optional<std::string> bodyPart;
  std::optional<std::string> institution;
  std::vector<DicomSeries> dicomSeries;
  std::vector<ImageStack> imageStacks;
  std::vector<WebViewer> viewers;
  std::vector<std::string> reportDocumentIds;
  std::optional<std::vector<std::string>> relatedDocumentIds;
  bool operator==(const ImagingStudy&) const = default;

  std::string modalityName() const;
  std::optional<std::string> bodyPartName() const;
  std::optional<std::string> shortInstitution() const;
  std::string displayTitle() const;
  std::vector<ImageStack> sliceStacks() const;
  std::vector<std::string> pictureFiles() const;
  bool has3D() const { return !viewers.empty(); }
  std::optional<std::string> rawDescription() const;

  // The stored JSON form; decoding throws ImagingStudyDecodeError on text that is not JSON, a
  // missing required key or a value of the wrong type. Invalid UTF-8 is written replaced, not refused.
  std::string toJSON() const;
  static ImagingStudy fromJSON(std::string_view json);

 private:
  std::optional<std::string> regionsFromFileNames() const;
};

// The last path component of a file path without its extension.
std::string pathBaseName(std::string_view path);

// The study record decodes under the shared JSON convention and fails the same way.
using ImagingStudyDecodeError = JSONDecodeError;

}  // namespace orvane

template <>
struct std::hash<orvane::DicomSeries> {
  std::size_t operator()(const orvane::DicomSeries& s) const noexcept;
};
template <>
struct std::hash<orvane::ImageStack> {
  std::size_t operator()(const orvane::ImageStack& s) const noexcept;
};
template <>
struct std::hash<orvane::WebViewer> {
  std::size_t operator()(const orvane::WebViewer& v) const noexcept;
};
