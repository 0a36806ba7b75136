#pragma once

namespace orvane {

// For a process whose SQLite memory is bounded (sqlite3_hard_heap_limit64 holds only while SQLite
// counts its memory): keeps the count on for every connection the process opens, where the
// database code otherwise switches it off. False, and the count is left as it is, when the process
// already opened a connection or set SQLite up; call it before either.
bool keepSQLiteMemoryCount();

}  // namespace orvane
