// Modules read through the recording cache over a stream that cannot seek
// (as from a pipe, a decompressor or an archive member), where the size
// checks learn the size only by reading ahead as far as they ask, load
// exactly as from memory, where the size is known: whole, cut short
// anywhere, and with data after the module.
#include <gtest/gtest.h>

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
    // The module as text with every sample's data, or the error code.
    std::string loaded(url_stream* u) {
        int error = mlerr_none;
        uni_module* m = ML_Load(c, u, 32, 0, &error);
        url_close(c, u);
        if (m == nullptr) return "error " + std::to_string(error);
        std::string s = dump_uni_module(m, 64);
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
        std::vector<size_t> cuts;
        for (int k = 1; k < 8; k++) cuts.push_back(bytes.size() * static_cast<size_t>(k) / 8);
        cuts.push_back(bytes.size());
        for (size_t cut : cuts) {
            const std::string b = bytes.substr(0, cut);
            EXPECT_TRUE(from_memory(b) == through_cache(b)) << "cut at " << cut << " of " << bytes.size();
        }
        const std::string tail = bytes + std::string(70000, '\0');
        EXPECT_TRUE(from_memory(tail) == through_cache(tail)) << "with zeros after it";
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
