// Modules read through the recording cache over a stream that cannot seek
// (as from a pipe, a decompressor or an archive member), where the size
// checks learn the size only by reading ahead as far as they ask, load
// exactly as from memory, where the size is known: whole, cut short
// anywhere, and with data after the module. A module cut short is called
// so, naming what it lacks, or loads saying that its samples are cut; it
// never runs out of memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/url.h"
#include "tests/core/url_test_support.h"
#include "tests/support/module_writer.h"
#include "tests/support/module_writer_dsm.h"
#include "tests/support/test_context.h"
#include "tests/tracker/real_modules.h"
#include "tracker/mloader.h"

namespace {

class LoadStreamsTest : public ContextTest {
protected:
    // The module as text with every sample's data and what the load
    // reported, or the error and its message.
    ml_load_report report{};
    std::string loaded(url_stream* u) {
        uni_module* m = ML_LoadReported(c, u, 32, 0, &report);
        url_close(c, u);
        if (m == nullptr) return "error " + std::to_string(report.error) + ": " + ML_ReportText(c, report);
        std::string s = dump_uni_module(m, 64);
        s += report.samples_cut ? "samples cut\n" : "";
        for (uint16_t i = 0; i < m->sample_count; i++) {
            const uni_sample& smp = m->samples[i];
            if (smp.data == nullptr) continue;
            const size_t bytes = size_t{smp.length} * ((smp.flags & smpf_16bit) ? 2 : 1);
            s.append(reinterpret_cast<const char*>(smp.data), bytes);
        }
        ML_Free(c, m);
        return s;
    }
    std::string from_memory(const std::string& bytes) {
        char* mem = static_cast<char*>(std::malloc(bytes.size() + 1));
        std::memcpy(mem, bytes.data(), bytes.size());
        return loaded(url_mem_open(c, mem, static_cast<long>(bytes.size()), 1));
    }
    std::string through_cache(const std::string& bytes) {
        return loaded(url_cache_open(c, url_test::open_fake(c, bytes), 1));
    }
    // The whole module, cuts at every eighth of it, and the module with a
    // run of zeros after it.
    void expect_same(const std::string& what, const std::string& bytes) {
        SCOPED_TRACE(what);
        from_memory(bytes);
        const int whole_error = report.error;
        std::vector<size_t> cuts;
        for (int k = 1; k < 8; k++) cuts.push_back(bytes.size() * static_cast<size_t>(k) / 8);
        cuts.push_back(bytes.size());
        for (size_t cut : cuts) {
            const std::string b = bytes.substr(0, cut);
            const std::string cached = through_cache(b);
            const std::string loaded_from_memory = from_memory(b);
            EXPECT_TRUE(loaded_from_memory == cached) << "cut at " << cut << " of " << bytes.size();
            if (cut < bytes.size() && whole_error == mlerr_none) expect_cut_reported(b, loaded_from_memory);
        }
        const std::string tail = bytes + std::string(70000, '\0');
        EXPECT_TRUE(from_memory(tail) == through_cache(tail)) << "with zeros after it";
    }
    // What the last load of a cut module (`loaded_text`) reported: either
    // that it is cut short, naming a part when the loader knows it, or that
    // it loaded with its samples cut. A cut so early that no loader knows
    // the file any more is no module.
    void expect_cut_reported(const std::string& cut, const std::string& loaded_text) {
        SCOPED_TRACE("cut at " + std::to_string(cut.size()));
        if (report.error == mlerr_none) {
            EXPECT_TRUE(report.samples_cut) << "a cut module loads without saying so";
            return;
        }
        if (report.error == mlerr_unknown_format) {
            char* mem = static_cast<char*>(std::malloc(cut.size() + 1));
            std::memcpy(mem, cut.data(), cut.size());
            url_stream* u = url_mem_open(c, mem, static_cast<long>(cut.size()), 1);
            EXPECT_FALSE(ML_Test(c, u)) << loaded_text;
            url_close(c, u);
            return;
        }
        EXPECT_GE(report.error, mlerr_cut_header) << loaded_text;
        EXPECT_LE(report.error, mlerr_cut_sample_data) << loaded_text;
        EXPECT_EQ(loaded_text.find("error " + std::to_string(report.error) + ": module is cut short"), 0u) << loaded_text;
    }
};

TEST_F(LoadStreamsTest, ModulesLoadThroughTheCacheAsFromMemory) {
    mod_file mod;
    mod.orders = {0};
    mod.samples.push_back({"ramp", ramp_data(3000)});
    mod.samples.push_back({"short", ramp_data(100)});
    mod.cell(0, 0, 0) = {428, 1, 0, 0};
    expect_same("mod fixture", mod.bytes());
    dsm_file dsm;
    dsm.samples.push_back({"ramp", std::vector<uint8_t>(2000, 0x40), 2, 64});
    dsm.samples.push_back({"more", std::vector<uint8_t>(300, 0x20), 0, 64});
    dsm.cell(0, 0, 0) = {49, 1, 255, 255, 0};
    expect_same("dsm fixture", dsm.bytes());

    const auto& mods = real_modules();
    if (mods.empty()) std::printf("[ note     ] no real modules: %s\n", real_modules_note().c_str());
    for (const real_module& m : mods) expect_same(m.name, url_test::slurp(m.path));
}

}  // namespace
