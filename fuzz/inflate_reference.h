// A plain, slow decoder of deflate data (RFC 1951) that the inflate harness
// holds the program's inflater to: codes are decoded a bit at a time from
// the counts of their lengths, the whole output is kept, and what counts as
// damage is written out once more on its own, as zlib's inflate takes it:
// block type 3; a stored block whose length check fails; more than 286
// literal/length or 30 distance codes; a code-length code that is not
// complete; a repeat of a code length with none before it or past the
// count; no end-of-block code; a literal/length or distance code set that
// is over-subscribed, or incomplete but for a single code of one bit; an
// invalid code (literal/length 286 and 287, distance 30 and 31, a code
// that the set leaves unused, a distance when the block has no distance
// code); a distance beyond the bytes decoded so far. Input that ends first
// ends decoding as well.
#pragma once
#include <cstdint>
#include <string>

namespace inflate_reference {

struct result {
    std::string out;
    int last = 0;  // 0: the final block was read; -1: damage, or the input ended first; 1: cut at the cap
};

namespace detail {

struct stop {
    int how;
};

struct bit_input {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint32_t buf = 0;
    int count = 0;
    int bit() {
        if (count == 0) {
            if (pos == size) throw stop{-1};
            buf = data[pos++];
            count = 8;
        }
        int b = static_cast<int>(buf & 1u);
        buf >>= 1;
        count--;
        return b;
    }
    int bits(int n) {
        int v = 0;
        for (int i = 0; i < n; i++) v |= bit() << i;
        return v;
    }
};

struct code_set {
    int count[16] = {0};  // codes of each length
    int symbol[320] = {0};  // symbols by length, then by value
    bool empty = false;  // no code at all
};

// The codes of n lengths; false for an over-subscribed set and for an
// incomplete one unless that is allowed: a single code of one bit (or, for
// the code-length code, never).
bool build(code_set& s, const int* len, int n, bool any_incomplete_is_bad) {
    for (int& c : s.count) c = 0;
    for (int i = 0; i < n; i++) s.count[len[i]]++;
    s.empty = s.count[0] == n;
    int max = 0;
    for (int l = 1; l < 16; l++)
        if (s.count[l] != 0) max = l;
    int left = 1;
    for (int l = 1; l < 16; l++) {
        left <<= 1;
        left -= s.count[l];
        if (left < 0) return false;
    }
    if (s.empty) return !any_incomplete_is_bad;
    if (left > 0 && (any_incomplete_is_bad || max != 1)) return false;
    int offs[16];
    offs[1] = 0;
    for (int l = 1; l < 15; l++) offs[l + 1] = offs[l] + s.count[l];
    for (int i = 0; i < n; i++)
        if (len[i] != 0) s.symbol[offs[len[i]]++] = i;
    return true;
}

// Codes are sent most significant bit first.
int decode(bit_input& in, const code_set& s) {
    if (s.empty) throw stop{-1};
    int code = 0, first = 0, index = 0;
    for (int l = 1; l < 16; l++) {
        code |= in.bit();
        int n = s.count[l];
        if (code - n < first) return s.symbol[index + (code - first)];
        index += n;
        first = (first + n) << 1;
        code <<= 1;
    }
    throw stop{-1};  // a code the set leaves unused
}

const int length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int dist_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                           193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4,  4,  5,  5,  6,
                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void codes(bit_input& in, const code_set& lit, const code_set& dist, std::string& out, size_t cap) {
    for (;;) {
        int sym = decode(in, lit);
        if (sym < 256) {
            out += static_cast<char>(sym);
        } else if (sym == 256) {
            return;
        } else {
            sym -= 257;
            if (sym >= 29) throw stop{-1};
            size_t len = static_cast<size_t>(length_base[sym] + in.bits(length_extra[sym]));
            int d = decode(in, dist);
            if (d >= 30) throw stop{-1};
            size_t back = static_cast<size_t>(dist_base[d] + in.bits(dist_extra[d]));
            if (back > out.size()) throw stop{-1};
            for (size_t i = 0; i < len; i++) out += out[out.size() - back];
        }
        if (out.size() > cap) throw stop{1};
    }
}

}  // namespace detail

inline result inflate(const uint8_t* data, size_t size, size_t cap) {
    using namespace detail;
    result r;
    bit_input in{data, size};
    try {
        for (bool final = false; !final;) {
            final = in.bit() != 0;
            int type = in.bits(2);
            if (type == 0) {
                in.count = 0;  // to the byte boundary
                int len = in.bits(16), nlen = in.bits(16);
                if (len != (~nlen & 0xffff)) throw stop{-1};
                for (int i = 0; i < len; i++) r.out += static_cast<char>(in.bits(8));
                if (r.out.size() > cap) throw stop{1};
            } else if (type == 1) {
                int len[320];
                int i = 0;
                for (; i < 144; i++) len[i] = 8;
                for (; i < 256; i++) len[i] = 9;
                for (; i < 280; i++) len[i] = 7;
                for (; i < 288; i++) len[i] = 8;
                code_set lit, dist;
                build(lit, len, 288, false);
                for (i = 0; i < 32; i++) len[i] = 5;
                build(dist, len, 32, false);
                codes(in, lit, dist, r.out, cap);
            } else if (type == 2) {
                int nlen = in.bits(5) + 257, ndist = in.bits(5) + 1, ncode = in.bits(4) + 4;
                if (nlen > 286 || ndist > 30) throw stop{-1};
                static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
                int len[320] = {0};
                for (int i = 0; i < ncode; i++) len[order[i]] = in.bits(3);
                code_set lencode;
                if (!build(lencode, len, 19, true)) throw stop{-1};
                int n = 0;
                while (n < nlen + ndist) {
                    int sym = decode(in, lencode);
                    int rep, val;
                    if (sym < 16) {
                        len[n++] = sym;
                        continue;
                    }
                    if (sym == 16) {
                        if (n == 0) throw stop{-1};
                        val = len[n - 1];
                        rep = 3 + in.bits(2);
                    } else if (sym == 17) {
                        val = 0;
                        rep = 3 + in.bits(3);
                    } else {
                        val = 0;
                        rep = 11 + in.bits(7);
                    }
                    if (n + rep > nlen + ndist) throw stop{-1};
                    while (rep-- > 0) len[n++] = val;
                }
                if (len[256] == 0) throw stop{-1};
                code_set lit, dist;
                if (!build(lit, len, nlen, false) || !build(dist, len + nlen, ndist, false)) throw stop{-1};
                codes(in, lit, dist, r.out, cap);
            } else {
                throw stop{-1};
            }
        }
    } catch (const stop& s) {
        r.last = s.how;
        if (s.how == 1) r.out.resize(cap);
    }
    return r;
}

}  // namespace inflate_reference
