// Helpers of the archive tests: Python (zlib, gzip, tarfile, zipfile) as the
// maker of fixtures and the oracle, test data of several kinds, and a bit
// writer for hand-made deflate streams.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <cstring>
#include <string>
#include <vector>

namespace arc_test {

inline std::string read_file(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& p, const std::string& data) {
    std::ofstream(p, std::ios::binary) << data;
}

// The system's Python (the one the package lists install), else the first
// on PATH.
inline std::string python_binary() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// Runs a Python program with `input` on its standard input and returns what
// it writes to standard output; `ok` is false when Python failed.
inline std::string python(const std::string& program, const std::string& input, bool* ok = nullptr) {
    char dir_tmpl[] = "/tmp/mdpyXXXXXX";
    std::string dir = mkdtemp(dir_tmpl);
    write_file(dir + "/prog.py", program);
    write_file(dir + "/in", input);
    std::string cmd = python_binary() + " " + dir + "/prog.py < " + dir + "/in > " + dir + "/out";
    int st = std::system(cmd.c_str());
    std::string out = read_file(dir + "/out");
    std::system(("rm -rf " + dir).c_str());
    if (ok != nullptr) *ok = st == 0;
    return out;
}

// Compresses with zlib: raw deflate (wbits -15) at a level and strategy.
inline std::string zlib_deflate(const std::string& data, int level = 6, const char* strategy = "Z_DEFAULT_STRATEGY") {
    return python(std::string("import sys, zlib\n"
                              "d = sys.stdin.buffer.read()\n"
                              "o = zlib.compressobj(") +
                      std::to_string(level) + ", zlib.DEFLATED, -15, 9, zlib." + strategy +
                      ")\n"
                      "sys.stdout.buffer.write(o.compress(d) + o.flush())\n",
                  data);
}

inline std::string zlib_inflate(const std::string& data, bool* ok = nullptr) {
    return python("import sys, zlib\n"
                  "sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read(), -15))\n",
                  data, ok);
}

// Many blocks through one Python run: each input is framed by its 4-byte
// length, and so is each output. A Python expression of `d` (bytes) gives
// each output; a failure gives the output "FAILED".
inline std::vector<std::string> python_map(const std::string& expr, const std::vector<std::string>& inputs) {
    std::string framed;
    for (const auto& in : inputs) {
        uint32_t n = static_cast<uint32_t>(in.size());
        framed.append(reinterpret_cast<const char*>(&n), 4);
        framed += in;
    }
    std::string out = python("import sys, zlib, struct\n"
                             "data = sys.stdin.buffer.read()\n"
                             "pos = 0\n"
                             "res = []\n"
                             "while pos < len(data):\n"
                             "    n = struct.unpack('<I', data[pos:pos + 4])[0]\n"
                             "    d = data[pos + 4:pos + 4 + n]\n"
                             "    pos += 4 + n\n"
                             "    try:\n"
                             "        r = " + expr + "\n"
                             "    except Exception:\n"
                             "        r = b'FAILED'\n"
                             "    res.append(struct.pack('<I', len(r)) + r)\n"
                             "sys.stdout.buffer.write(b''.join(res))\n",
                             framed);
    std::vector<std::string> v;
    size_t pos = 0;
    while (pos + 4 <= out.size()) {
        uint32_t n;
        std::memcpy(&n, out.data() + pos, 4);
        v.push_back(out.substr(pos + 4, n));
        pos += 4 + n;
    }
    return v;
}

// What zlib (Python's, raw deflate) hands out before it finds the damage,
// and how it ended: "error", "end" (the final block was read) or "short"
// (the data ran out first). A decompress call that raises loses what it
// decoded in that call, but flush does not raise: it hands out everything
// decoded up to the damage. So one output byte is taken first, which leaves
// the rest of the input unconsumed, and flush decodes that rest. A one-shot
// decompress says whether an error was met. Streams are framed by their
// 4-byte length on the way in and out.
inline const char* const ZLIB_BEFORE_ERROR = R"PY(
import struct, sys, zlib

def before_error(z):
    whole = zlib.decompressobj(-15)
    try:
        whole.decompress(z)
        how = b'end' if whole.eof else b'short'
    except zlib.error:
        how = b'error'
    d = zlib.decompressobj(-15)
    try:
        out = d.decompress(z, 1)
    except zlib.error:
        # Damage in the second code: fed a byte at a time, zlib hands out
        # the first one unless it ends in the byte that holds the damage.
        d = zlib.decompressobj(-15)
        out = b''
        try:
            for i in range(len(z)):
                out += d.decompress(z[i:i + 1])
        except zlib.error:
            pass
        return out, how
    return out + d.flush(), how

data = sys.stdin.buffer.read()
pos = 0
res = []
while pos < len(data):
    n = struct.unpack('<I', data[pos:pos + 4])[0]
    out, how = before_error(data[pos + 4:pos + 4 + n])
    pos += 4 + n
    res.append(struct.pack('<I', len(out)) + how.ljust(8) + out)
sys.stdout.buffer.write(b''.join(res))
)PY";

struct zlib_result {
    std::string out;
    std::string how;  // "error", "end" or "short"
};

inline std::vector<zlib_result> zlib_before_damage(const std::vector<std::string>& streams) {
    std::string framed;
    for (const auto& s : streams) {
        uint32_t n = static_cast<uint32_t>(s.size());
        framed.append(reinterpret_cast<const char*>(&n), 4);
        framed += s;
    }
    bool ok = false;
    const std::string raw = arc_test::python(ZLIB_BEFORE_ERROR, framed, &ok);
    std::vector<zlib_result> v;
    size_t pos = 0;
    while (ok && pos + 12 <= raw.size()) {
        uint32_t n;
        std::memcpy(&n, raw.data() + pos, 4);
        std::string how = raw.substr(pos + 4, 8);
        how.erase(how.find_last_not_of(' ') + 1);
        v.push_back({raw.substr(pos + 12, n), how});
        pos += 12 + n;
    }
    return v;
}

// Test data of several kinds.
inline std::string random_bytes(size_t n, unsigned seed = 1) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (auto& ch : s) ch = static_cast<char>(g());
    return s;
}

inline std::string text_bytes(size_t n, unsigned seed = 2) {
    static const char* words[] = {"the ", "synthesizer ", "plays ", "a ", "song ", "with ", "voices ", "and ",
                                  "reverb\n", "chorus, ", "notes ", "in ", "time. ", "MIDI ", "drums "};
    std::mt19937 g(seed);
    std::string s;
    while (s.size() < n) s += words[g() % 15];
    s.resize(n);
    return s;
}

inline std::string repetitive_bytes(size_t n) {
    std::string s;
    while (s.size() < n) s += (s.size() / 1000) % 2 ? std::string(300, 'x') : std::string("abcabcabd");
    s.resize(n);
    return s;
}

// Writes deflate bits: numbers least significant bit first, Huffman codes
// most significant bit first.
struct bit_writer {
    std::string out;
    uint32_t acc = 0;
    int n = 0;
    void bits(uint32_t v, int len) {
        for (int i = 0; i < len; i++) {
            acc |= ((v >> i) & 1u) << n;
            if (++n == 8) {
                out += static_cast<char>(acc);
                acc = 0;
                n = 0;
            }
        }
    }
    void code(uint32_t v, int len) {
        for (int i = len - 1; i >= 0; i--) bits((v >> i) & 1u, 1);
    }
    // Codes of the fixed literal/length table.
    void fixed_sym(int sym) {
        if (sym < 144)
            code(0x30 + sym, 8);
        else if (sym < 256)
            code(0x190 + sym - 144, 9);
        else if (sym < 280)
            code(sym - 256, 7);
        else
            code(0xc0 + sym - 280, 8);
    }
    std::string finish() {
        if (n > 0) out += static_cast<char>(acc);
        acc = 0;
        n = 0;
        return out;
    }
};

// A hand-made zip local header with its data (no CRC), of the given method.
inline std::string zip_local(int method, const std::string& name, const std::string& data) {
    std::string h("PK\x03\x04\x14\x00\x00\x00", 8);
    h += static_cast<char>(method);
    h += '\0';
    h += std::string(8, '\0');  // time, date, CRC
    for (size_t v : {data.size(), data.size()})
        for (int i = 0; i < 4; i++) h += static_cast<char>((v >> (8 * i)) & 0xff);
    h += static_cast<char>(name.size());
    h += std::string("\0\0\0", 3);
    return h + name + data;
}

}  // namespace arc_test
