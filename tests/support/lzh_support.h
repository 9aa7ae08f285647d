// Helpers of the LHa tests: a bit writer for hand-built compressed streams
// (most significant bit first, as LHa reads them), the CRC-16 that LHa
// headers carry, an independent reader of the members of an archive as the
// tools write them, a writer of headers of levels 0, 1 and 2, and a read
// function over bytes in memory for the decoder handlers.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lzh_support {

class bit_writer {
public:
    bit_writer& put(uint32_t value, int nbits) {
        for (int i = nbits - 1; i >= 0; i--) {
            acc_ = static_cast<uint8_t>(acc_ << 1 | ((value >> i) & 1));
            if (++n_ == 8) {
                out_.push_back(static_cast<char>(acc_));
                acc_ = 0;
                n_ = 0;
            }
        }
        return *this;
    }
    // The bytes so far, the last one padded with zero bits.
    std::string bytes() const {
        std::string s = out_;
        if (n_ > 0) s.push_back(static_cast<char>(acc_ << (8 - n_)));
        return s;
    }

private:
    std::string out_;
    uint8_t acc_ = 0;
    int n_ = 0;
};

// CRC-16 with the polynomial 0x8005, bits reflected, starting from 0.
inline uint16_t crc16(const std::string& s) {
    uint16_t crc = 0;
    for (unsigned char ch : s) {
        crc ^= ch;
        for (int i = 0; i < 8; i++) crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

inline uint32_t le(const std::string& s, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return v;
}

inline std::string le_bytes(uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

struct lzh_member {
    std::string name;
    std::string method;
    std::string data;  // as stored
    size_t origsize = 0;
    uint16_t crc = 0;
    int level = 0;
};

// The members of a well-formed archive (no checks: for fixtures only).
inline std::vector<lzh_member> read_archive(const std::string& a) {
    std::vector<lzh_member> out;
    size_t pos = 0;
    while (pos + 22 <= a.size() && a[pos] != 0) {
        lzh_member e;
        e.level = static_cast<unsigned char>(a[pos + 20]);
        e.method = a.substr(pos + 2, 5);
        size_t csize = le(a, pos + 7, 4);
        e.origsize = le(a, pos + 11, 4);
        size_t data_at;
        size_t ext;
        if (e.level == 2) {
            e.crc = static_cast<uint16_t>(le(a, pos + 21, 2));
            ext = pos + 24;
            data_at = pos + le(a, pos, 2);
        } else {
            size_t s = static_cast<unsigned char>(a[pos]);
            size_t n = static_cast<unsigned char>(a[pos + 21]);
            e.name = a.substr(pos + 22, n);
            e.crc = static_cast<uint16_t>(le(a, pos + 22 + n, 2));
            ext = pos + s;
            data_at = pos + s + 2;
        }
        if (e.level >= 1) {
            for (size_t size = le(a, ext, 2); size != 0;) {
                size_t at = ext + 2;
                if (a[at] == 1) e.name = a.substr(at + 1, size - 3);
                if (e.level == 1) {
                    data_at += size;
                    csize -= size;
                }
                ext = at + size - 2;
                size = le(a, ext, 2);
            }
        }
        e.data = a.substr(data_at, csize);
        out.push_back(e);
        pos = data_at + csize;
    }
    return out;
}

// An extended header of levels 1 and 2: its type and data (the size word
// that leads it is written by the header).
struct ext_header {
    uint8_t type;
    std::string data;
};

// One member's header and data. os is the OS id (0 for none in levels 0 and
// 1: the header then ends after the CRC).
inline std::string lzh_header(int level, const std::string& method, const std::string& name, const std::string& stored,
                              size_t origsize, uint16_t crc, char os = 'U', const std::vector<ext_header>& ext = {}) {
    auto ext_block = [&](bool with_name) {
        std::string s;
        std::vector<ext_header> all;
        if (with_name) all.push_back({1, name});
        all.insert(all.end(), ext.begin(), ext.end());
        for (const auto& e : all) s += le_bytes(static_cast<uint32_t>(e.data.size() + 3), 2) + std::string(1, static_cast<char>(e.type)) + e.data;
        return s + le_bytes(0, 2);
    };
    std::string h;
    if (level == 2) {
        std::string exts = ext_block(true);
        // The size word of the first extended header is part of exts.
        h = method + le_bytes(static_cast<uint32_t>(stored.size()), 4) + le_bytes(static_cast<uint32_t>(origsize), 4) +
            le_bytes(0x5A000000, 4) + std::string(1, '\x20') + std::string(1, '\x02') + le_bytes(crc, 2) +
            std::string(1, os) + exts;
        return le_bytes(static_cast<uint32_t>(h.size() + 2), 2) + h + stored;
    }
    std::string exts = level == 1 ? ext_block(false) : "";
    // exts starts with the first size word, which belongs to the base header.
    std::string base = method + le_bytes(static_cast<uint32_t>(stored.size() + (exts.empty() ? 0 : exts.size() - 2)), 4) +
                       le_bytes(static_cast<uint32_t>(origsize), 4) + le_bytes(0x5A000000, 4) +
                       std::string(1, '\x20') + std::string(1, static_cast<char>(level)) +
                       std::string(1, static_cast<char>(name.size())) + name + le_bytes(crc, 2);
    if (os != 0 || level == 1) base += std::string(1, os);
    if (level == 1) base += exts.substr(0, 2);
    unsigned sum = 0;
    for (unsigned char ch : base) sum += ch;
    // The size byte counts what follows the first two bytes.
    std::string head = std::string(1, static_cast<char>(base.size())) + std::string(1, static_cast<char>(sum)) + base;
    return head + (level == 1 ? exts.substr(2) : "") + stored;
}

// A read function over bytes in memory, handing over at most `feed` bytes
// a call.
struct mem_source {
    std::string data;
    size_t pos = 0;
    long feed = 1 << 20;
};

inline long mem_source_read(struct mldn_struct*, char* buf, long size, void* user) {
    auto* s = static_cast<mem_source*>(user);
    long n = static_cast<long>(std::min<size_t>(static_cast<size_t>(size), s->data.size() - s->pos));
    if (n > s->feed) n = s->feed;
    std::memcpy(buf, s->data.data() + s->pos, static_cast<size_t>(n));
    s->pos += static_cast<size_t>(n);
    return n;
}

}  // namespace lzh_support
