// The statement worker of the build these programs come from: tests, benchmarks and the sample
// library's writer do not lie beside it, as the installed program does.

#include "core/assistant/sql_worker.h"

namespace {

[[maybe_unused]] const bool named = [] {
  orvane::SQLWorker::setProgram(ORVANE_SQL_WORKER_BUILT);
  return true;
}();

}  // namespace
