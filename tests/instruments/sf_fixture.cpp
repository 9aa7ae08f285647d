/*
 * Turns an sf2_font description into a complete RIFF image in memory and can store bytes in a
 * temporary file. The tables grow as plain strings through the little-endian put helpers, while
 * running counters link each zone record to its generators. A chunk's size comes from its finished
 * contents, so inner chunks are completed before the lists and the outer RIFF chunk wrap them.
 */
#include "tests/instruments/sf_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

void put16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& s, uint32_t v) {
    put16(s, static_cast<uint16_t>(v & 0xFFFF));
    put16(s, static_cast<uint16_t>(v >> 16));
}

// Names fill a fixed 20-byte field: shorter ones are padded with zeros, and one of 20 or more
// characters is cut and has no terminator.
static void put_name(std::string& s, const std::string& name) {
    std::string n = name.substr(0, 20);
    n.resize(20, '\0');
    s += n;
}

// Adds no pad byte, so callers pass data of even length when another chunk follows.
std::string chunk(const std::string& id, const std::string& data) {
    std::string s = id.substr(0, 4);
    put32(s, static_cast<uint32_t>(data.size()));
    return s + data;
}

std::string sf2_font::bytes() const {
    // An id in omit wins over one in replace. Replacement data still gets a correct size field,
    // because chunk() measures whatever is finally written.
    auto add = [this](std::string& list, const std::string& id, const std::string& data) {
        if (omit.count(id)) return;
        auto r = replace.find(id);
        list += chunk(id, r != replace.end() ? r->second : data);
    };

    std::string info = "INFO";
    std::string ifil;
    put16(ifil, version);
    put16(ifil, minor);
    add(info, "ifil", ifil);
    std::string inam = name;
    inam.push_back('\0');
    // Keeps the chunk even: "Test Font" is 9 characters, 10 with its zero, and needs no second
    // one.
    if (inam.size() % 2) inam.push_back('\0');
    add(info, "INAM", inam);

    std::string sdta = "sdta";
    if (!snam.empty()) {
        std::string d;
        for (const auto& n : snam) put_name(d, n);
        add(sdta, "snam", d);
    }
    std::string smpl;
    for (int16_t v : pcm) put16(smpl, static_cast<uint16_t>(v));
    add(sdta, "smpl", smpl);

    std::string pdta = "pdta";
    std::string phdr, pbag, pgen, inst, ibag, igen, shdr, mod(10, '\0');
    uint16_t bag = 0, g = 0;
    for (const auto& p : presets) {
        put_name(phdr, p.name);
        put16(phdr, p.preset);
        put16(phdr, p.bank);
        // Taken before this preset's zones are counted, so it is the index of its first zone:
        // presets with two and three zones get 0 and 2.
        put16(phdr, bag);
        phdr += std::string(12, '\0');
        for (const auto& z : p.zones) {
            put16(pbag, g);
            put16(pbag, 0);
            bag++;
            for (const auto& x : z.gens) {
                put16(pgen, x.oper);
                put16(pgen, x.amount);
                g++;
            }
        }
    }
    // The terminal record carries the final zone count, which gives the last preset an end for its
    // range, as each next record does for the one before it.
    put_name(phdr, "EOP");
    put16(phdr, 0);
    put16(phdr, 0);
    put16(phdr, bag);
    phdr += std::string(12, '\0');
    put16(pbag, g);
    put16(pbag, 0);
    put32(pgen, 0);

    // Instrument zones and generators are indexed in their own tables, so both counters start
    // again.
    bag = 0;
    g = 0;
    for (const auto& in : insts) {
        put_name(inst, in.name);
        put16(inst, bag);
        for (const auto& z : in.zones) {
            put16(ibag, g);
            put16(ibag, 0);
            bag++;
            for (const auto& x : z.gens) {
                put16(igen, x.oper);
                put16(igen, x.amount);
                g++;
            }
        }
    }
    put_name(inst, "EOI");
    put16(inst, bag);
    put16(ibag, g);
    put16(ibag, 0);
    put32(igen, 0);

    for (const auto& s : samples) {
        if (version == 1) {
            put32(shdr, s.start);
            put32(shdr, s.end);
            put32(shdr, s.loop_start);
            put32(shdr, s.loop_end);
            // Version 1 headers are just these four positions, 16 bytes, which the terminal record
            // below matches.
            continue;
        }
        put_name(shdr, s.name);
        put32(shdr, s.start);
        put32(shdr, s.end);
        put32(shdr, s.loop_start);
        put32(shdr, s.loop_end);
        put32(shdr, s.rate);
        shdr.push_back(static_cast<char>(s.key));
        shdr.push_back(static_cast<char>(s.correction));
        put16(shdr, s.link);
        put16(shdr, s.type);
    }
    if (version == 1) {
        shdr += std::string(16, '\0');
    } else {
        put_name(shdr, "EOS");
        // With the 20-byte name this makes 46 bytes, the size of a full version 2 header.
        shdr += std::string(26, '\0');
    }

    add(pdta, "phdr", phdr);
    add(pdta, "pbag", pbag);
    add(pdta, "pmod", mod);
    add(pdta, "pgen", pgen);
    add(pdta, "inst", inst);
    add(pdta, "ibag", ibag);
    add(pdta, "imod", mod);
    add(pdta, "igen", igen);
    add(pdta, "shdr", shdr);

    std::string body = "sfbk";
    body += chunk("LIST", info);
    body += chunk("LIST", sdta);
    body += chunk("LIST", pdta);
    return chunk("RIFF", body);
}

sf2_font one_sample_font() {
    sf2_font f;
    f.pcm.resize(100 + 46);
    // A ramp from -15000 to 14700. The subtraction wraps in size_t for small i, and the narrowing
    // cast brings back the negative value.
    for (size_t i = 0; i < 100; i++) f.pcm[i] = static_cast<int16_t>((i * 300) - 15000);
    sf2_sample s;
    s.name = "Sine";
    s.start = 0;
    s.end = 100;
    s.loop_start = 20;
    s.loop_end = 80;
    s.rate = 22050;
    s.key = 60;
    s.correction = -10;
    f.samples.push_back(s);
    sf2_inst in;
    in.name = "PianoInst";
    // The range packs low key 0 and high key 127 into one amount, 0x7F00.
    in.zones.push_back({{gen_range(43, 0, 127), gen(54, 1), gen(53, 0)}});
    f.insts.push_back(in);
    sf2_preset p;
    p.name = "Piano";
    p.preset = 0;
    p.bank = 0;
    p.zones.push_back({{gen(41, 0)}});
    f.presets.push_back(p);
    return f;
}

std::string write_temp_file(const std::string& stem, const std::string& data) {
    const char* dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/" + stem + "XXXXXX";
    // mkstemp rewrites the trailing X characters in place, so it needs a writable, zero-terminated
    // copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    // An empty path tells the caller that no file was created; otherwise the file stays on disk
    // for the caller to remove.
    if (fd < 0) return "";
    if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {}
    close(fd);
    return buf.data();
}
