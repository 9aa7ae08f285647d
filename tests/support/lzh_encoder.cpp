/*
 * Codes caller-chosen tokens into an adaptive LZH stream and expands the same tokens into the
 * bytes expected from decoding. The encoder opens a decoder handler only for its trees and
 * counters. For each token it writes a symbol's path first and updates the tree afterwards,
 * because a decoder can update only once it has read the symbol.
 */
#include "tests/support/lzh_encoder.h"

#include <algorithm>
#include <cstdlib>

#include "archive/unlzh.h"
#include "tests/support/lzh_support.h"

namespace lzh_support {

namespace {

// Reports end of input at once: the handler is never asked to decode a stream here.
long no_input(mldn_struct*, char*, long, void*) { return 0; }

// The bits of the path from the root to node n, most significant first.
void put_path(bit_writer& w, const unlzh_handler* h, int n, int root) {
    // The walk goes up from the node, so the bits are collected last first and written in reverse.
    std::vector<int> bits;
    while (n != root) {
        int p = h->parent[n];
        bits.push_back(h->child[p] == n ? 0 : 1);
        n = p;
    }
    for (auto it = bits.rbegin(); it != bits.rend(); ++it) w.put(static_cast<uint32_t>(*it), 1);
}

// Canonical codes from code lengths (shorter first, then by symbol).
std::vector<uint32_t> canonical_codes(const uint8_t* len, int n) {
    // Lengths 1, 2, 2 give the codes 0, 10 and 11. A symbol of length 0 has no code, and its entry
    // stays 0.
    std::vector<uint32_t> code(static_cast<size_t>(n));
    uint32_t next = 0;
    for (int l = 1; l <= 16; l++) {
        for (int s = 0; s < n; s++)
            if (len[s] == l) code[static_cast<size_t>(s)] = next++;
        next <<= 1;
    }
    return code;
}

}  // namespace

std::string encode_dyn(mldn_struct* c, const std::string& method, const std::vector<lzh_token>& tokens) {
    const bool lh1 = method == "-lh1-";
    unlzh_handler* h = open_unlzh_handler(c, no_input, method.c_str(), 0, 1, nullptr);
    if (h == nullptr) std::abort();
    h->start(c, h);
    std::vector<uint32_t> pcode = lh1 ? canonical_codes(h->pt_len, h->np) : std::vector<uint32_t>();
    bit_writer w;
    for (const lzh_token& t : tokens) {
        // Match lengths share the symbol space with literals, length 3 being symbol 256. Symbols
        // from escape_code up are sent as the escape and an extra byte holding the excess.
        int sym = t.literal >= 0 ? t.literal : static_cast<int>(t.length) + 253;
        int extra = -1;
        if (sym >= h->escape_code) {
            extra = sym - h->escape_code;
            sym = h->escape_code;
        }
        // A length or distance the method cannot code.
        if (sym >= h->n_max || extra > 255 || t.distance >= (1u << h->dicbit)) std::abort();
        put_path(w, h, h->s_node[sym], lzh::ROOT_C);
        lzh_update_c(h, sym);
        if (extra >= 0) w.put(static_cast<uint32_t>(extra), 8);
        if (t.literal >= 0) {
            h->decoded++;
            continue;
        }
        // Distance 200 splits into position code 3 and the low six bits 8, written raw after the
        // code.
        int j = static_cast<int>(t.distance >> 6);
        if (lh1) {
            w.put(pcode[static_cast<size_t>(j)], h->pt_len[j]);
        } else {
            lzh_grow_positions(h);
            // Position codes join the tree as the output grows.
            unsigned codes = h->nextcount == 0xFFFFFFFFu ? 128 : h->nextcount / 64;
            // With nextcount at 192 only position codes 0 to 2 are in the tree, so a larger one
            // has no path to write.
            if (static_cast<unsigned>(j) >= codes) std::abort();
            put_path(w, h, h->s_node[lzh::N_CHAR + j], lzh::ROOT_P);
            lzh_update_p(h, j);
        }
        w.put(t.distance & 63, 6);
        h->decoded += t.length;
    }
    close_unlzh_handler(c, h);
    return w.bytes();
}

std::string expand_tokens(const std::vector<lzh_token>& tokens, char fill) {
    std::string out;
    for (const lzh_token& t : tokens) {
        if (t.literal >= 0) {
            out.push_back(static_cast<char>(t.literal));
            continue;
        }
        // Distance 0 means the byte just before, hence the extra 1. src is signed because it may
        // start before the output.
        long src = static_cast<long>(out.size()) - static_cast<long>(t.distance) - 1;
        for (unsigned i = 0; i < t.length; i++, src++) out.push_back(src < 0 ? fill : out[static_cast<size_t>(src)]);
    }
    return out;
}

}  // namespace lzh_support
