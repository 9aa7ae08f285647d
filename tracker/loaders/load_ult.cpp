// UltraTracker modules (revisions 1 to 4 of "MAS_UTrack_V00"): a header
// with an optional lined comment, 64- or 66-byte sample records, a 256-byte
// order list, optional channel pannings, then one run-length packed track
// per channel and pattern (channel by channel) and the signed sample data.
// Every event carries two effects.
#include <cstdlib>
#include <cstring>

#include "tracker/mloader.h"

namespace {

constexpr char ULT_ID[] = "MAS_UTrack_V00";
constexpr int ULT_ID_LENGTH = 14;

struct ult_event {
    uint8_t note, sample, eff, dat1, dat2;
};

constexpr uint8_t ULT_REPEAT = 0xFC;

int ULT_Test(mldn_struct* c, ml_load_context* lc) {
    char id[15];
    if (ml_read_block(c, lc, id, 15) != 15) return 0;
    if (std::memcmp(id, ULT_ID, ULT_ID_LENGTH) != 0) return 0;
    return id[14] >= '1' && id[14] <= '4';
}

// Reads one event; gives the number of rows it stands for.
int ReadUltEvent(mldn_struct* c, ml_load_context* lc, ult_event* event) {
    int rep = 1;
    uint8_t flag = ml_read_u8(c, lc);
    if (flag == ULT_REPEAT) {
        rep = ml_read_u8(c, lc);
        event->note = ml_read_u8(c, lc);
    } else {
        event->note = flag;
    }
    event->sample = ml_read_u8(c, lc);
    event->eff = ml_read_u8(c, lc);
    event->dat1 = ml_read_u8(c, lc);  // the second effect's data
    event->dat2 = ml_read_u8(c, lc);  // the first effect's data
    return rep;
}

// One effect of an event. `other` is the event's other effect: two sample
// offsets in one event form one fine offset, written by the first.
void ult_effect(mldn_struct* c, ml_load_context* lc, uint8_t e, uint8_t d, bool first, uint8_t other, uint8_t other_data) {
    switch (e) {
        case 3: UniEffect(c, lc, op_it_porta, d); break;
        case 5: break;
        case 9:
            if (first) {
                uint16_t offset = static_cast<uint16_t>(d << 8);
                if (other == 9) offset = static_cast<uint16_t>(offset + other_data);
                UniEffect(c, lc, op_ult_fine_offset, offset);
            } else if (other != 9) {
                UniEffect(c, lc, op_ult_fine_offset, static_cast<uint16_t>(d << 8));
            }
            break;
        case 11: UniPTEffect(c, lc, 8, static_cast<uint8_t>((d * 15) & 0xFF)); break;
        case 15:
            // UltraTracker's own speed command: up to 0x2F a speed, from 0x30
            // on a tempo, 0 the defaults again. As a ProTracker F its values
            // from 0x20 on would be tempos.
            if (d == 0) {
                UniEffect(c, lc, op_s3m_speed, 6);
                UniEffect(c, lc, op_s3m_tempo, 125);
            } else if (d < 0x30) {
                UniEffect(c, lc, op_s3m_speed, d);
            } else {
                UniEffect(c, lc, op_s3m_tempo, d);
            }
            break;
        case 12: UniPTEffect(c, lc, 0xC, static_cast<uint8_t>(d >> 2)); break;
        default: UniPTEffect(c, lc, e, d); break;
    }
}

void write_event_row(mldn_struct* c, ml_load_context* lc, const ult_event& ev) {
    if (ev.sample != 0) UniInstrument(c, lc, static_cast<uint8_t>(ev.sample - 1));
    if (ev.note != 0) UniNote(c, lc, static_cast<uint8_t>(ev.note + 23));
    uint8_t e1 = ev.eff >> 4, e2 = ev.eff & 15;
    ult_effect(c, lc, e1, ev.dat2, true, e2, ev.dat1);
    ult_effect(c, lc, e2, ev.dat1, false, e1, ev.dat2);
    UniNewline(c, lc);
}

int ULT_Load(mldn_struct* c, ml_load_context* lc, int) {
    char id[16] = {};
    char songtitle[33] = {};
    ml_read_block(c, lc, id, 15);
    ml_read_block(c, lc, songtitle, 32);
    uint8_t lines = ml_read_u8(c, lc);
    if (ml_eof(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }
    const char revision = id[14];

    char kind[] = "Ultra Tracker v1.x";
    kind[17] = static_cast<char>(revision + 2);
    lc->module.type_name = DupStr(c, lc, kind, 18, 1);
    lc->module.initial_speed = 6;
    lc->module.initial_tempo = 125;
    // UltraTracker holds each note's pitch exactly.
    lc->module.flags |= modf_unrounded_periods;
    lc->module.restart_position = 0;

    if (revision > '1' && lines != 0 && !ReadLinedComment(c, lc, lines, 32)) return 0;

    uint8_t nos = ml_read_u8(c, lc);
    if (ml_eof(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }
    lc->module.song_name = DupStr(c, lc, songtitle, 32, 1);
    lc->module.sample_count = lc->module.instrument_count = nos;
    if (!AllocSamples(c, lc)) return 0;

    for (int t = 0; t < lc->module.sample_count; t++) {
        ml_reading(lc, mlpart_sample_info, t, lc->module.sample_count);
        char name[33] = {}, filename[13] = {};
        ml_read_block(c, lc, name, 32);
        ml_read_block(c, lc, filename, 12);
        uint32_t loopstart = ml_read_le_u32(c, lc);
        uint32_t loopend = ml_read_le_u32(c, lc);
        uint32_t sizestart = ml_read_le_u32(c, lc);
        uint32_t sizeend = ml_read_le_u32(c, lc);
        uint8_t volume = ml_read_u8(c, lc);
        uint8_t flags = ml_read_u8(c, lc);
        uint16_t speed = revision >= '4' ? ml_read_le_u16(c, lc) : 8363;
        int16_t finetune = ml_read_le_s16(c, lc);
        if (ml_eof(c, lc)) {
            lc->error = mlerr_sample_info;
            return 0;
        }
        uni_sample& s = lc->module.samples[t];
        s.sample_name = DupStr(c, lc, name, 32, 1);
        int32_t rate = speed + speed * ((speed * finetune) / 567290);
        // A finetune far below zero gives no rate below zero.
        s.speed = rate > 0 ? static_cast<uint32_t>(rate) : 0;
        s.length = sizeend - sizestart;
        s.volume = volume >> 2;
        s.loop_start = loopstart;
        s.loop_end = loopend;
        s.flags = smpf_signed;
        if (flags & 8) s.flags |= smpf_loop;
        if (flags & 4) {
            s.flags |= smpf_16bit;
            s.loop_start >>= 1;
            s.loop_end >>= 1;
        }
    }

    ml_reading(lc, mlpart_header, 0, 0);
    if (!AllocPositions(c, lc, 256)) return 0;
    lc->module.position_count = 256;
    for (int t = 0; t < 256; t++) {
        lc->module.positions[t] = ml_read_u8(c, lc);
        if (lc->module.positions[t] == 255 && lc->module.position_count == 256) lc->module.position_count = static_cast<uint16_t>(t);
    }

    lc->module.channel_count = static_cast<uint8_t>(ml_read_u8(c, lc) + 1);
    lc->module.pattern_count = static_cast<uint8_t>(ml_read_u8(c, lc) + 1);
    if (ml_eof(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }
    // The player keeps 64 channels; more cannot be played, so the tracks
    // are not read.
    if (lc->module.channel_count > UF_MAXCHAN) {
        lc->error = mlerr_header;
        return 0;
    }
    lc->module.track_count = static_cast<uint16_t>(lc->module.channel_count * lc->module.pattern_count);
    if (!AllocTracks(c, lc) || !AllocPatterns(c, lc)) return 0;

    // The file stores the tracks channel by channel.
    uint16_t tracks = 0;
    for (int u = 0; u < lc->module.channel_count; u++)
        for (int t = 0; t < lc->module.pattern_count; t++) lc->module.patterns[t * lc->module.channel_count + u] = tracks++;

    if (revision >= '3')
        for (int t = 0; t < lc->module.channel_count; t++) lc->module.channel_panning[t] = static_cast<uint16_t>(ml_read_u8(c, lc) * 16);

    ult_event ev{};
    for (int t = 0; t < lc->module.track_count; t++) {
        ml_reading(lc, mlpart_track, t, lc->module.track_count);
        int row = 0;
        UniReset(c, lc);
        while (row < 64) {
            int rep = ReadUltEvent(c, lc, &ev);
            if (ml_eof(c, lc)) {
                lc->error = mlerr_track;
                return 0;
            }
            for (int r = 0; r < rep; r++) write_event_row(c, lc, ev);
            row += rep;
        }
        lc->module.tracks[t] = UniDup(c, lc);
        if (lc->module.tracks[t] == nullptr) return 0;
    }
    return 1;
}

char* ULT_LoadTitle(mldn_struct* c, ml_load_context* lc) {
    char s[32] = {};
    ml_seek(c, lc, 15, SEEK_SET);
    if (ml_read_block(c, lc, s, 32) <= 0) return nullptr;
    return DupStr(c, lc, s, 32, 1);
}

}  // namespace

const module_loader load_ult = {
    "ULT", "ULT (UltraTracker)", nullptr, ULT_Test, ULT_Load, nullptr, ULT_LoadTitle,
};
