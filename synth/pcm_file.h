// PCM side files: the parts of load_pcm_file and do_compute_data_pcm
// (declared in player.h) for each of the two kinds.
#pragma once
#include <cstdint>

#include "core/context.h"

struct tf_handle;

// 0 opened (the song's pcm_mode set), -1 not named by the option or not
// openable.
int load_pcm_file_wav(mldn_struct* c);
int load_pcm_file_aiff(mldn_struct* c);
// Skip the header: WAV 44 bytes; AIFF up to the "SSND" chunk's data within
// the first 100 bytes (0 found, -1 not).
int read_header_wav(mldn_struct* c, tf_handle* tf);
int read_header_aiff(mldn_struct* c, tf_handle* tf);
// Render count frames from the side file at the player's buffer pointer.
void do_compute_data_wav(mldn_struct* c, int32_t count);
void do_compute_data_aiff(mldn_struct* c, int32_t count);
// Moves the song's side file to the recording of output sample `sample`,
// so that after a seek the recording plays from the new position.
void pcm_file_seek(mldn_struct* c, int32_t sample);
