#pragma once

// Rows put in a worked-out order where they are, one cycle of the permutation at a time: a second
// list of tens of thousands of rows is never held beside the first (nor a sort's buffer of them).

#include <cstddef>
#include <utility>
#include <vector>

namespace orvane::app {

// `order[i]` is the place the row that goes to place i is at now. hold(i) takes the row at i aside,
// move(to, from) moves the row at `from` to `to`, put(to) puts the row taken aside at `to`.
template <class Hold, class Move, class Put>
void placeInOrder(const std::vector<std::size_t>& order, Hold&& hold, Move&& move, Put&& put) {
  std::vector<bool> placed(order.size());
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (placed[start]) continue;
    hold(start);
    std::size_t at = start;
    while (true) {
      placed[at] = true;
      const std::size_t from = order[at];
      if (from == start) {
        put(at);
        break;
      }
      move(at, from);
      at = from;
    }
  }
}

// The rows of one list in that order.
template <class List>
void placeInOrder(List& rows, const std::vector<std::size_t>& order) {
  typename List::value_type held;
  placeInOrder(
      order, [&](std::size_t i) { held = std::move(rows[i]); },
      [&](std::size_t to, std::size_t from) { rows[to] = std::move(rows[from]); },
      [&](std::size_t to) { rows[to] = std::move(held); });
}

}  // namespace orvane::app
