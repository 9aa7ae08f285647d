// A writer of imploded data (zip method 6) for the tests, after the
// published description of the format: Shannon-Fano trees from code lengths
// (sent as runs of lengths), a flag bit per item, raw low distance bits.
// Nothing here shares code with the decoder.
#pragma once
#include <string>
#include <vector>

namespace implode_support {

struct item {
    int literal;  // 0..255, or -1 for a match
    unsigned length;
    unsigned distance;  // 1 = the byte just before
};

// The items of a greedy parse of data (matches within the window, never
// before the start).
std::vector<item> parse(const std::string& data, bool literal_tree, bool big_window);

// The compressed data for the items; method as zip's flags give it:
// literal_tree (flag 4), big_window (flag 2: 8 KiB).
std::string implode(const std::vector<item>& items, bool literal_tree, bool big_window);

// What the items decode to; matches reaching before the start give zeros.
std::string expand(const std::vector<item>& items);

}  // namespace implode_support
