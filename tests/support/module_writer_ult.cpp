/*
 * Builds track events and complete module files whose layout depends on a revision character.
 * Tests join events into track strings, and bytes() writes them after the headers, filling missing
 * tracks with empty ones.
 */
#include "tests/support/module_writer_ult.h"

#include "tests/support/module_writer.h"

std::string ult_event(int note, int sample, int effects, int data2, int data1, int repeat) {
    module_bytes b;
    // A repeat of 1 needs no prefix; an empty track is one zero event repeated 64 times, 7 bytes
    // in all.
    if (repeat != 1) b.u8(0xFC).u8(repeat);
    b.u8(note).u8(sample).u8(effects).u8(data2).u8(data1);
    return b.bytes;
}

std::string ult_empty_track() { return ult_event(0, 0, 0, 0, 0, 64); }

std::string ult_file::bytes() const {
    module_bytes b;
    b.raw("MAS_UTrack_V00").u8(revision).text(title, 32);
    b.u8(comment_lines >= 0 ? comment_lines : static_cast<int>(comment.size()));
    // The revision is a digit character, so these tests compare characters, not numbers.
    if (revision >= '2')
        for (const std::string& l : comment) b.text(l, 32);
    b.u8(static_cast<int>(samples.size()));
    for (const ult_sample& s : samples) {
        uint32_t len = s.length >= 0 ? static_cast<uint32_t>(s.length) : static_cast<uint32_t>(s.data.size());
        // The size is given as a start and an end: 50 bytes are stored as 100 and 150.
        b.text(s.name, 32).text("", 12).le32(s.loop_start).le32(s.loop_end).le32(100).le32(100 + len);
        b.u8(s.volume).u8(s.flags);
        if (revision >= '4') b.le16(static_cast<uint32_t>(s.c2));
        // Masking keeps the 16-bit two's complement form: -1 becomes 0xFFFF.
        b.le16(static_cast<uint32_t>(s.finetune & 0xFFFF));
    }
    for (int i = 0; i < 256; i++) b.u8(i < static_cast<int>(orders.size()) ? orders[static_cast<size_t>(i)] : 255);
    b.u8(channels - 1).u8(patterns - 1);
    if (revision >= '3')
        for (int c = 0; c < channels; c++) b.u8(c < static_cast<int>(pannings.size()) ? pannings[static_cast<size_t>(c)] : 8);
    for (int t = 0; t < channels * patterns; t++)
        b.raw(t < static_cast<int>(tracks.size()) ? tracks[static_cast<size_t>(t)] : ult_empty_track());
    for (const ult_sample& s : samples)
        for (int8_t v : s.data) b.u8(v);
    return b.bytes;
}
