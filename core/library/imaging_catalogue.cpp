#include "core/library/library.h"

namespace orvane {

// The catalogue of imaging studies (building each study from its DICOM headers, pictures and
// viewers, and rewriting the imaging_studies table) is not part of this library yet: the scan
// keeps study folders out of the documents and reports no studies.
std::int64_t Library::refreshImaging(const std::vector<std::string>& /*roots*/) { return 0; }

}  // namespace orvane
