/*
 * Turns bytes into a list of literals and matches, codes such a list as an imploded bit stream,
 * and expands a list back into bytes. The coder works from the items alone, so a list may come
 * from parse or be built by hand. It passes over the items twice: the first pass counts symbols,
 * from which code lengths, tree descriptions and codes follow, and the second writes the bits.
 * Both passes must map an item to the same symbols, under the same two flags.
 */
#include "tests/support/implode_encoder.h"

#include <algorithm>
#include <cstdint>
#include <queue>
#include <utility>

namespace implode_support {

namespace {

// Fills each byte from its lowest bit up. put(1, 1) and then put(0x41, 8) give 0x83 0x00: the flag
// takes bit 0, the low seven bits of 0x41 follow, and its top bit opens the next byte.
class lsb_writer {
public:
    void put(uint32_t value, int n) {
        for (int i = 0; i < n; i++) {
            acc_ |= ((value >> i) & 1u) << count_;
            if (++count_ == 8) flush();
        }
    }
    std::string bytes() {
        // A partial last byte goes out with zeros in its high bits, so bytes() belongs after the
        // final put; later bits would start a new byte.
        if (count_ > 0) flush();
        return out_;
    }

private:
    void flush() {
        out_.push_back(static_cast<char>(acc_));
        acc_ = 0;
        count_ = 0;
    }
    std::string out_;
    uint32_t acc_ = 0;
    int count_ = 0;
};

// Huffman code lengths for every symbol (each counted once more than it
// occurs, so that all have a code), at most 16 bits; flat lengths when the
// tree would be deeper.
std::vector<int> code_lengths(const std::vector<unsigned>& freq) {
    const size_t n = freq.size();
    using node = std::pair<uint64_t, int>;  // weight, index
    std::priority_queue<node, std::vector<node>, std::greater<node>> q;
    // n leaves and n - 1 joins make 2n - 1 nodes. The root keeps -1, which ends the walk that
    // measures each leaf's depth.
    std::vector<int> parent(2 * n, -1);
    for (size_t i = 0; i < n; i++) q.push({freq[i] + 1u, static_cast<int>(i)});
    int next = static_cast<int>(n);
    while (q.size() > 1) {
        node a = q.top();
        q.pop();
        node b = q.top();
        q.pop();
        parent[static_cast<size_t>(a.second)] = parent[static_cast<size_t>(b.second)] = next;
        q.push({a.first + b.first, next++});
    }
    std::vector<int> len(n);
    for (size_t i = 0; i < n; i++) {
        int d = 0;
        for (int p = parent[i]; p != -1; p = parent[static_cast<size_t>(p)]) d++;
        len[i] = d;
    }
    // put_tree has four bits for a length less one, hence the limit of 16. The flat lengths still
    // fill the code space exactly: 256 symbols of 8 bits, or 64 of 6.
    if (*std::max_element(len.begin(), len.end()) > 16) std::fill(len.begin(), len.end(), n == 256 ? 8 : 6);
    return len;
}

// The tree description: a count of bytes less one, then runs of equal
// lengths, (run length - 1) << 4 | (bit length - 1), at most 16 a byte.
void put_tree(lsb_writer& w, const std::vector<int>& len) {
    // 64 lengths of 6 become four runs of 16, each the byte 0xF5 (15 << 4 | 5), after a count byte
    // of 3.
    std::vector<uint8_t> runs;
    for (size_t i = 0; i < len.size();) {
        size_t j = i;
        while (j < len.size() && j - i < 16 && len[j] == len[i]) j++;
        runs.push_back(static_cast<uint8_t>((j - i - 1) << 4 | (len[i] - 1)));
        i = j;
    }
    w.put(static_cast<uint32_t>(runs.size() - 1), 8);
    for (uint8_t r : runs) w.put(r, 8);
}

// The Shannon-Fano codes of the format: symbols sorted by length (stably),
// codes counted up from the longest, 16 bits left-aligned.
std::vector<uint32_t> shannon_fano(const std::vector<int>& len) {
    std::vector<int> order(len.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return len[static_cast<size_t>(a)] < len[static_cast<size_t>(b)]; });
    std::vector<uint32_t> code(len.size());
    uint32_t c = 0, inc = 0;
    int last = 0;
    // For lengths 1, 2, 2 the walk gives symbol 2 0x0000, symbol 1 0x4000 and symbol 0 0x8000,
    // whose leading bits are 00, 01 and 1. The step added is the previous symbol's, so inc may
    // change only after c has moved.
    for (int i = static_cast<int>(order.size()) - 1; i >= 0; i--) {
        int s = order[static_cast<size_t>(i)];
        c += inc;
        if (len[static_cast<size_t>(s)] != last) {
            last = len[static_cast<size_t>(s)];
            inc = 1u << (16 - last);
        }
        code[static_cast<size_t>(s)] = c & 0xFFFF;
    }
    return code;
}

// A code goes out from its most significant bit.
void put_code(lsb_writer& w, uint32_t code, int len) {
    for (int k = 0; k < len; k++) w.put((code >> (15 - k)) & 1u, 1);
}

}  // namespace

std::vector<item> parse(const std::string& s, bool literal_tree, bool big_window) {
    const unsigned window = big_window ? 8192 : 4096;
    const unsigned shortest = literal_tree ? 3 : 2;
    // Length symbol 63 is followed by one extra byte, which adds at most 255.
    const unsigned longest = shortest + 63 + 255;
    std::vector<item> out;
    for (size_t i = 0; i < s.size();) {
        unsigned best = 0, dist = 0;
        // Starts from the farthest position, and only a longer match replaces the best, so the
        // farthest of equal matches wins. A match may run past i into the bytes it produces:
        // "aaaaaa" parses as one literal and a match of length 5 at distance 1.
        for (size_t j = i > window ? i - window : 0; j < i; j++) {
            unsigned k = 0;
            while (k < longest && i + k < s.size() && s[j + k] == s[i + k]) k++;
            if (k > best) {
                best = k;
                dist = static_cast<unsigned>(i - j);
            }
        }
        if (best >= shortest) {
            out.push_back({-1, best, dist});
            i += best;
        } else {
            out.push_back({static_cast<unsigned char>(s[i]), 0, 0});
            i++;
        }
    }
    return out;
}

std::string implode(const std::vector<item>& items, bool literal_tree, bool big_window) {
    const int low_bits = big_window ? 7 : 6;
    const unsigned shortest = literal_tree ? 3 : 2;
    std::vector<unsigned> lit_freq(256), len_freq(64), dist_freq(64);
    for (const item& it : items) {
        if (it.literal >= 0) {
            lit_freq[static_cast<size_t>(it.literal)]++;
            continue;
        }
        // Needs a length of at least shortest, or the unsigned subtraction wraps, and a distance
        // from 1 to the window size, which keeps the index below 64.
        len_freq[std::min<size_t>(it.length - shortest, 63)]++;
        dist_freq[(it.distance - 1) >> low_bits]++;
    }
    std::vector<int> lit_len = code_lengths(lit_freq), len_len = code_lengths(len_freq),
                     dist_len = code_lengths(dist_freq);
    lsb_writer w;
    if (literal_tree) put_tree(w, lit_len);
    put_tree(w, len_len);
    put_tree(w, dist_len);
    std::vector<uint32_t> lit_code = shannon_fano(lit_len), len_code = shannon_fano(len_len),
                          dist_code = shannon_fano(dist_len);
    for (const item& it : items) {
        if (it.literal >= 0) {
            w.put(1, 1);
            size_t b = static_cast<size_t>(it.literal);
            if (literal_tree)
                put_code(w, lit_code[b], lit_len[b]);
            else
                w.put(static_cast<uint32_t>(b), 8);
            continue;
        }
        w.put(0, 1);
        // With the big window, distance 1000 gives v = 999: the low seven bits, 103, go out raw,
        // and then the code for 7.
        unsigned v = it.distance - 1;
        w.put(v & ((1u << low_bits) - 1), low_bits);
        size_t hi = v >> low_bits;
        put_code(w, dist_code[hi], dist_len[hi]);
        size_t l = std::min<size_t>(it.length - shortest, 63);
        put_code(w, len_code[l], len_len[l]);
        if (l == 63) w.put(it.length - shortest - 63, 8);
    }
    return w.bytes();
}

std::string expand(const std::vector<item>& items) {
    std::string out;
    for (const item& it : items) {
        if (it.literal >= 0) {
            out.push_back(static_cast<char>(it.literal));
            continue;
        }
        long src = static_cast<long>(out.size()) - static_cast<long>(it.distance);
        for (unsigned i = 0; i < it.length; i++, src++) out.push_back(src < 0 ? '\0' : out[static_cast<size_t>(src)]);
    }
    return out;
}

}  // namespace implode_support
