#pragma once

// What the program's memory holds beyond what it uses: a large library's reload makes and lets go
// of lists of tens of thousands of rows on worker threads, and the allocator would otherwise keep
// the freed pages (in one arena per thread) for good.

namespace orvane::app::Memory {

// The threads share a few arenas. Set when the program starts, before any thread allocates (this
// file does it before main); later calls change nothing.
void tuneAllocator();
// Hands the whole pages freed inside the allocator back to the system. Takes a few milliseconds
// over hundreds of megabytes: called off the GUI thread, after work that let go of much.
void releaseFreed();

}  // namespace orvane::app::Memory
