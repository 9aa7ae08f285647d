// A writer of -lh1- and -lh2- streams for the tests: the caller chooses
// every literal and match, the writer codes them with the adaptive trees
// (the decoder's own tree updates serve as the model). -lh1- positions use
// the fixed code. Streams it writes are checked by lhasa where it knows the
// method.
#pragma once
#include <string>
#include <vector>

struct mldn_struct;

namespace lzh_support {

struct lzh_token {
    int literal;  // 0..255, or -1 for a match
    unsigned length;  // match length
    unsigned distance;  // bytes back from the next output byte, less 1
};

inline lzh_token lit(int b) { return {b, 0, 0}; }
inline lzh_token match(unsigned length, unsigned distance) { return {-1, length, distance}; }

// The stream for method "-lh1-" or "-lh2-". A -lh2- match may reach back
// only over the bytes out so far (its position codes join the tree as the
// output grows); anything else aborts.
std::string encode_dyn(mldn_struct* c, const std::string& method, const std::vector<lzh_token>& tokens);

// What the tokens decode to; matches reaching before the start read the
// window's first contents, `fill` (spaces in LHa).
std::string expand_tokens(const std::vector<lzh_token>& tokens, char fill = ' ');

}  // namespace lzh_support
