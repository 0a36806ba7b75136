#pragma once

struct sqlite3;

namespace orvane::FullTextRank {

// FTS5's bm25() with the same arguments (optional column weights) and bit for bit the same values,
// so a statement ordered by it lists the same rows in the same order, ties included. It differs in
// how it learns each row's length: bm25() looks the row up in the `<table>_docsize` table with a
// statement of its own for every match, which is most of the cost of ranking a common word over a
// large library. This one reads a word that matches a good part of the rows from the connection's
// copy of every length, read again after any change of the database file (not while the
// connection itself is writing), and otherwise keeps one cursor on that table and walks it
// forward, since matches come in rowid order. A statement asks for it in place of bm25() with
//   WHERE search MATCH ? AND rank MATCH 'orvane_bm25()' ORDER BY rank
// or, for the best few only, which spares sorting every match (equal scores in rowid order, as
// FTS5 orders them),
//   WHERE search MATCH ? ORDER BY orvane_bm25(search), rowid LIMIT ?
inline constexpr const char* name = "orvane_bm25";

// A test of rowids cheaper than IN over a list: `orvane_among(rowid, ids)` is 1 when the rowid is
// one of `ids` (a text of integers separated by commas, read once per statement), else 0. A
// statement that picks a few of a full-text query's matches tests every match, and this costs each
// test a binary search rather than a seek in a temporary index.
inline constexpr const char* amongName = "orvane_among";

// Registers both functions on the connection for the full-text table `table` (whose row lengths are
// in `<table>_docsize`). False when the connection has no FTS5.
bool install(sqlite3* handle, const char* table);

}  // namespace orvane::FullTextRank
