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

ult_event ev;

constexpr uint8_t ULT_REPEAT = 0xFC;

int ULT_Test(mldn_struct* c) {
    char id[15];
    if (ml_read_block(c, id, 15, modreader) != 15) return 0;
    if (std::memcmp(id, ULT_ID, ULT_ID_LENGTH) != 0) return 0;
    return id[14] >= '1' && id[14] <= '4';
}

int ULT_Init(mldn_struct*) { return 1; }
void ULT_Cleanup(mldn_struct*) {}

// Reads one event into `ev`; gives the number of rows it stands for.
int ReadUltEvent(mldn_struct* c, ult_event* event) {
    int rep = 1;
    uint8_t flag = ml_read_u8(c, modreader);
    if (flag == ULT_REPEAT) {
        rep = ml_read_u8(c, modreader);
        event->note = ml_read_u8(c, modreader);
    } else {
        event->note = flag;
    }
    event->sample = ml_read_u8(c, modreader);
    event->eff = ml_read_u8(c, modreader);
    event->dat1 = ml_read_u8(c, modreader);  // the second effect's data
    event->dat2 = ml_read_u8(c, modreader);  // the first effect's data
    return rep;
}

// One effect of an event. `other` is the event's other effect: two sample
// offsets in one event form one fine offset, written by the first.
void ult_effect(mldn_struct* c, uint8_t e, uint8_t d, bool first, uint8_t other, uint8_t other_data) {
    switch (e) {
        case 3: UniEffect(c, op_it_porta, d); break;
        case 5: break;
        case 9:
            if (first) {
                uint16_t offset = static_cast<uint16_t>(d << 8);
                if (other == 9) offset = static_cast<uint16_t>(offset + other_data);
                UniEffect(c, op_ult_fine_offset, offset);
            } else if (other != 9) {
                UniEffect(c, op_ult_fine_offset, static_cast<uint16_t>(d << 8));
            }
            break;
        case 11: UniPTEffect(c, 8, static_cast<uint8_t>((d * 15) & 0xFF)); break;
        case 15:
            // UltraTracker's own speed command: up to 0x2F a speed, from 0x30
            // on a tempo, 0 the defaults again. As a ProTracker F its values
            // from 0x20 on would be tempos.
            if (d == 0) {
                UniEffect(c, op_s3m_speed, 6);
                UniEffect(c, op_s3m_tempo, 125);
            } else if (d < 0x30) {
                UniEffect(c, op_s3m_speed, d);
            } else {
                UniEffect(c, op_s3m_tempo, d);
            }
            break;
        case 12: UniPTEffect(c, 0xC, static_cast<uint8_t>(d >> 2)); break;
        default: UniPTEffect(c, e, d); break;
    }
}

void write_event_row(mldn_struct* c) {
    if (ev.sample != 0) UniInstrument(c, static_cast<uint8_t>(ev.sample - 1));
    if (ev.note != 0) UniNote(c, static_cast<uint8_t>(ev.note + 23));
    uint8_t e1 = ev.eff >> 4, e2 = ev.eff & 15;
    ult_effect(c, e1, ev.dat2, true, e2, ev.dat1);
    ult_effect(c, e2, ev.dat1, false, e1, ev.dat2);
    UniNewline(c);
}

int ULT_Load(mldn_struct* c, int) {
    char id[16] = {};
    char songtitle[33] = {};
    ml_read_block(c, id, 15, modreader);
    ml_read_block(c, songtitle, 32, modreader);
    uint8_t lines = ml_read_u8(c, modreader);
    if (ml_eof(c, modreader)) {
        ML_errno = mlerr_header;
        return 0;
    }
    const char revision = id[14];

    char kind[] = "Ultra Tracker v1.x";
    kind[17] = static_cast<char>(revision + 2);
    of.type_name = DupStr(c, kind, 18, 1);
    of.initial_speed = 6;
    of.initial_tempo = 125;
    of.restart_position = 0;

    if (revision > '1' && lines != 0 && !ReadLinedComment(c, lines, 32)) return 0;

    uint8_t nos = ml_read_u8(c, modreader);
    if (ml_eof(c, modreader)) {
        ML_errno = mlerr_header;
        return 0;
    }
    of.song_name = DupStr(c, songtitle, 32, 1);
    of.sample_count = of.instrument_count = nos;
    if (!AllocSamples(c)) return 0;

    for (int t = 0; t < of.sample_count; t++) {
        char name[33] = {}, filename[13] = {};
        ml_read_block(c, name, 32, modreader);
        ml_read_block(c, filename, 12, modreader);
        uint32_t loopstart = ml_read_le_u32(c, modreader);
        uint32_t loopend = ml_read_le_u32(c, modreader);
        uint32_t sizestart = ml_read_le_u32(c, modreader);
        uint32_t sizeend = ml_read_le_u32(c, modreader);
        uint8_t volume = ml_read_u8(c, modreader);
        uint8_t flags = ml_read_u8(c, modreader);
        uint16_t speed = revision >= '4' ? ml_read_le_u16(c, modreader) : 8363;
        int16_t finetune = ml_read_le_s16(c, modreader);
        if (ml_eof(c, modreader)) {
            ML_errno = mlerr_sample_info;
            return 0;
        }
        uni_sample& s = of.samples[t];
        s.sample_name = DupStr(c, name, 32, 1);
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

    if (!AllocPositions(c, 256)) return 0;
    of.position_count = 256;
    for (int t = 0; t < 256; t++) {
        of.positions[t] = ml_read_u8(c, modreader);
        if (of.positions[t] == 255 && of.position_count == 256) of.position_count = static_cast<uint16_t>(t);
    }

    of.channel_count = static_cast<uint8_t>(ml_read_u8(c, modreader) + 1);
    of.pattern_count = static_cast<uint8_t>(ml_read_u8(c, modreader) + 1);
    if (ml_eof(c, modreader)) {
        ML_errno = mlerr_header;
        return 0;
    }
    // The player keeps 64 channels; more cannot be played, so the tracks
    // are not read.
    if (of.channel_count > UF_MAXCHAN) {
        ML_errno = mlerr_header;
        return 0;
    }
    of.track_count = static_cast<uint16_t>(of.channel_count * of.pattern_count);
    if (!AllocTracks(c) || !AllocPatterns(c)) return 0;

    // The file stores the tracks channel by channel.
    uint16_t tracks = 0;
    for (int u = 0; u < of.channel_count; u++)
        for (int t = 0; t < of.pattern_count; t++) of.patterns[t * of.channel_count + u] = tracks++;

    if (revision >= '3')
        for (int t = 0; t < of.channel_count; t++) of.channel_panning[t] = static_cast<uint16_t>(ml_read_u8(c, modreader) * 16);

    for (int t = 0; t < of.track_count; t++) {
        int row = 0;
        UniReset(c);
        while (row < 64) {
            int rep = ReadUltEvent(c, &ev);
            if (ml_eof(c, modreader)) {
                ML_errno = mlerr_track;
                return 0;
            }
            for (int r = 0; r < rep; r++) write_event_row(c);
            row += rep;
        }
        of.tracks[t] = UniDup(c);
        if (of.tracks[t] == nullptr) return 0;
    }
    return 1;
}

char* ULT_LoadTitle(mldn_struct* c) {
    char s[32] = {};
    ml_seek(c, modreader, 15, SEEK_SET);
    if (ml_read_block(c, s, 32, modreader) <= 0) return nullptr;
    return DupStr(c, s, 32, 1);
}

}  // namespace

module_loader load_ult = {
    nullptr, "ULT", "ULT (UltraTracker)", ULT_Init, ULT_Test, ULT_Load, ULT_Cleanup, ULT_LoadTitle,
};
