// A tracker module and a settings file from memory through the song reader
// and the module-to-MIDI-file conversion. Input: two bytes (little-endian)
// giving the settings file's length, the settings text, then the module.
// The files are written in a directory of this process under TMPDIR and
// removed after each input.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "fuzz/fuzz_support.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "instruments/instrum.h"
#include "output/output.h"
#include "tracker/m2m/m2m.h"
#include "tracker/mod.h"
#include "tracker/mloader.h"

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1u << 20)) return 0;
    mldn_struct* c = fuzz_support::instrument_context();
    size_t cfg_len = std::min<size_t>(data[0] | data[1] << 8, size - 2);
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp != nullptr && tmp[0] ? tmp : "/tmp") + "/melodune-fuzz-m2m-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    const std::string name = dir + "/song.mod", cfg = dir + "/song.m2m", mid = dir + "/song.mid";
    // Without settings text the converter analyses the samples and writes
    // the file itself.
    if (cfg_len != 0)
        if (FILE* f = std::fopen(cfg.c_str(), "wb")) {
            std::fwrite(data + 2, 1, cfg_len, f);
            std::fclose(f);
        }
    const size_t mod_len = size - 2 - cfg_len;
    char* mem = static_cast<char*>(std::malloc(mod_len == 0 ? 1 : mod_len));
    if (mod_len) std::memcpy(mem, data + 2 + cfg_len, mod_len);

    play_mode pm = modmidi_play_mode;
    play_mode* saved = c->output->play_mode;
    c->output->play_mode = &pm;
    std::snprintf(c->common->open_file_name, FILEPATH_MAX, "%s", name.c_str());
    tf_handle* tf = open_with_mem(c, mem, static_cast<int32_t>(mod_len), 0);
    if (tf != nullptr) {
        int32_t count = 0, samples = 0;
        midi_event* ev = c->readmidi->read_midi_file(c, tf, &count, &samples, name.c_str());
        close_file(c, tf);
        if (ev != nullptr) {
            convert_mod_to_midi_file(c, ev);
            std::free(ev);
        }
    }
    free_special_patch(c, -1);
    c->output->play_mode = saved;
    fuzz_support::settle(c);
    c->readmidi->current_file_info = nullptr;
    free_all_midi_file_info(c);
    std::free(mem);
    unlink(cfg.c_str());
    unlink(mid.c_str());
    rmdir(dir.c_str());
    return 0;
}
