/*
 * Walks a folder tree, reads the DICOM files that carry pixels and returns them grouped into
 * series in display order. Files are collected by series UID during the walk; afterwards the files
 * inside a group are sorted, the first of them lends the series its number, description and
 * modality, and the series themselves are sorted. A folder that cannot be opened gives an empty
 * list, and unsuitable files are skipped.
 */
#include <algorithm>
#include <map>
#include <system_error>

#include "core/dicom/dicom_file.h"
#include "core/text/folding.h"

namespace orvane {

namespace {

bool isCandidateName(const std::filesystem::path& path) {
  const std::string extension = text::lowercase(path.extension().string());
  if (!extension.empty() && extension != ".dcm" && extension != ".ima") return false;
  return path.filename() != "DICOMDIR";
}

// Texts compare by their Unicode scalar values after NFC; UTF-8 byte order is scalar order.
struct SortKeyed {
  DICOMFile file;
  std::string path;
  std::optional<std::int64_t> instance;
  std::optional<double> sliceLocation;
};

// A key missing on either side passes the decision to the next key, which is how cycles arise:
// with instance 2 at path a, no instance at path b and instance 1 at path c, a precedes b and b
// precedes c by path, yet c precedes a by instance.
bool fileBefore(const SortKeyed& a, const SortKeyed& b) {
  if (a.instance && b.instance && *a.instance != *b.instance) return *a.instance < *b.instance;
  if (a.sliceLocation && b.sliceLocation && *a.sliceLocation != *b.sliceLocation)
    return *a.sliceLocation < *b.sliceLocation;
  return a.path < b.path;
}

// A stable merge sort that stays inside its range whatever the comparison says: the file order
// mixes three keys and need not be transitive on odd files, which the library sort may not survive.
template <class T, class Less>
void mergeSort(std::vector<T>& items, Less less) {
  std::vector<T> buffer(items.size());
  // Runs of width items are merged pairwise into buffer, then the two vectors swap. Five items
  // take widths 1, 2 and 4; a run without a partner has mid equal to hi and is moved across
  // unchanged, so the swap loses nothing.
  for (std::size_t width = 1; width < items.size(); width *= 2) {
    for (std::size_t lo = 0; lo < items.size(); lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, items.size());
      const std::size_t hi = std::min(lo + 2 * width, items.size());
      std::size_t a = lo, b = mid, out = lo;
      while (a < mid && b < hi)
        buffer[out++] = less(items[b], items[a]) ? std::move(items[b++]) : std::move(items[a++]);
      while (a < mid) buffer[out++] = std::move(items[a++]);
      while (b < hi) buffer[out++] = std::move(items[b++]);
    }
    items.swap(buffer);
  }
}

}  // namespace

std::vector<DICOMFile::Series> DICOMFile::series(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(
      folder, std::filesystem::directory_options::skip_permission_denied, ec);
  if (ec) return {};
  // Grouped by UID in order of first appearance.
  std::vector<std::string> order;
  std::map<std::string, std::vector<SortKeyed>> groups;
  for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      ec.clear();
      continue;
    }
    const std::filesystem::path& path = it->path();
    if (!isCandidateName(path)) continue;
    std::error_code statusError;
    // is_regular_file follows links, so symbolic links need their own test.
    if (!it->is_regular_file(statusError) || it->is_symlink(statusError) || statusError) continue;
    auto file = DICOMFile::read(path);
    if (!file || !file->hasPixels()) continue;
    const std::string uid = file->seriesUID();
    auto& group = groups[uid];
    // The group is empty just at the UID's first file, so order holds no UID twice.
    if (group.empty()) order.push_back(uid);
    SortKeyed keyed{std::move(*file), text::composeNfc(path.string()), {}, {}};
    keyed.instance = keyed.file.instanceNumber();
    keyed.sliceLocation = keyed.file.doubleValue(dicomTag(0x0020, 0x1041));
    group.push_back(std::move(keyed));
  }

  std::vector<Series> result;
  for (const std::string& uid : order) {
    auto& group = groups[uid];
    mergeSort(group, fileBefore);
    Series s;
    s.id = uid;
    // The metadata must be copied from the sorted group before the loop below moves its files
    // away.
    const DICOMFile& first = group.front().file;
    s.number = first.seriesNumber();
    s.description = first.seriesDescription();
    s.modality = first.modality();
    s.files.reserve(group.size());
    for (auto& k : group) s.files.push_back(std::move(k.file));
    result.push_back(std::move(s));
  }
  std::vector<std::size_t> index(result.size());
  std::vector<std::string> keys(result.size());
  for (std::size_t i = 0; i < result.size(); ++i) {
    index[i] = i;
    keys[i] = text::composeNfc(result[i].description);
  }
  std::stable_sort(index.begin(), index.end(), [&](std::size_t a, std::size_t b) {
    // A series without a number sorts as 9999; equal numbers fall back to the description, and
    // equal descriptions keep the order of first appearance.
    const std::int64_t na = result[a].number.value_or(9999);
    const std::int64_t nb = result[b].number.value_or(9999);
    if (na != nb) return na < nb;
    return keys[a] < keys[b];
  });
  std::vector<Series> sorted;
  sorted.reserve(result.size());
  for (std::size_t i : index) sorted.push_back(std::move(result[i]));
  return sorted;
}

std::string DICOMFile::Series::title() const {
  std::string title = !description.empty() ? description
                      : number             ? "Series " + std::to_string(*number)
                                           : std::string("Series ");
  if (files.empty()) return title;
  const auto side = files.front().laterality();
  // The side is put in front unless the title already contains it, ignoring case. An empty side is
  // found at once and adds nothing.
  if (side && text::lowercase(title).find(text::lowercase(*side)) == std::string::npos)
    title = *side + " \u00B7 " + title;
  return title;
}

}  // namespace orvane
