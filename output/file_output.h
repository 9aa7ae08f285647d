// Shared services of the audio file writers (WAV, AIFF, AU, raw): opening
// the output, writing every byte, in-place header rewrites, putting a
// finished file in place, and the checks on per-song files.
//
// A regular file (or a name that does not exist yet) is written under a
// temporary name in the same directory and renamed into place when it is
// closed, so that the final name only ever holds a whole file: a mistyped
// song, a crash or a full disk leaves an existing file as it was. Standard
// output and every output that is not a regular file (a device, a FIFO) are
// written directly.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "core/context.h"
#include "output/output.h"

// Header rewrite interval, in bytes of sample data.
constexpr uint64_t header_update_interval = 0x20000;

struct output_file_state {
    uint64_t bytes_output;  // sample data written to the current file
    uint64_t next_bytes;    // bytes_output at which the header is next rewritten
    int32_t already_warning_lseek;  // the header of this file is not rewritten again
    off_t header_base;      // file offset of the header (non-zero when appended to stdout)
    bool name_owned;        // the play mode's name was allocated by the writer
    bool failed;            // a write failed: the file is not put in place
    std::string temp_name;  // the temporary name being written, or empty
    std::string final_name; // the name it takes at close
    uint64_t song_start_bytes;  // bytes_output when the current song began
    off_t song_start_offset;    // file offset then, -1 when it cannot be gone back to
};

// Opens a named output ("-" is standard output, descriptor 1): a regular
// file under a temporary name beside it (see above), anything else directly.
// An existing file keeps its permissions and must be writable. Reports
// "%s: %s" and returns -1 on failure.
int file_output_open(mldn_struct* c, output_file_state* st, const char* name);
// Gives up a file being written: closes the descriptor (never standard
// output) and removes the temporary file, so the final name is untouched.
void file_output_abandon(output_file_state* st, int fd);
// The same after a failed write, while the play mode holds the descriptor:
// reports "%s: not written" when a temporary file is dropped, counts the
// failure and sets fd to -1.
void file_output_give_up(mldn_struct* c, play_mode* pm, output_file_state* st);
// Closes a file and puts it in place: a temporary file is renamed to its
// final name when something was played into it and no write failed, and
// removed otherwise. Failures are reported ("%s: %s", "%s: not written")
// and counted as outputs that could not be written. Sets fd to -1.
void file_output_finish(mldn_struct* c, play_mode* pm, output_file_state* st);
// After a failed data write (errno as the write left it): marks the file as
// failed and reports "%s: %s", except for a write given up because a
// termination signal is ending the run. A reader that has gone away (EPIPE)
// ends the run through safe_exit(1).
void output_write_failed(mldn_struct* c, play_mode* pm, output_file_state* st);
// Counts an output that could not be written (the exit status reports it).
void note_output_failure(mldn_struct* c);
// Writes every byte, retrying interrupted and short writes; 0 or -1 (errno
// set). Once a termination signal has arrived, a write to anything but a
// regular file does not start or resume (-1, EINTR).
int write_all(int fd, const void* buf, size_t n);
// Writes at a file offset without moving the file position; 0 or -1.
int write_all_at(int fd, off_t offset, const void* buf, size_t n);
// Starts the counters of a freshly opened file (before its header is written).
void file_state_reset(output_file_state* st, int fd);
// A header field value: sizes saturate instead of wrapping.
inline uint32_t header_u32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// True when the header can be rewritten in place; otherwise warns once
// ("Warning: %s: %s: Can't make valid header") and marks the file.
bool header_rewritable(mldn_struct* c, const play_mode* pm, output_file_state* st);

// output_data of the header writers: writes the block and rewrites the
// header every 128 KiB. Returns the byte count or -1.
int32_t file_output_data(mldn_struct* c, play_mode* pm, output_file_state* st, const char* buf, int32_t n,
                         int (*update_header)(mldn_struct* c));
// close_output of the header writers: final header, close, fd -1. A regular
// file reached through standard output gets its final header too and stays
// open.
void file_close_output(mldn_struct* c, play_mode* pm, output_file_state* st, int (*update_header)(mldn_struct* c));

// acntl of the writers: with per-song files, opens the song's file at
// req_play_start and closes it at req_play_end; req_discard succeeds (nothing
// is buffered); req_drop_song takes the song back: a per-song file is given
// up (an existing file keeps its contents), a file of several songs is cut
// back to where the song began (when it is a regular file other than
// standard output); everything else is refused (-1).
int file_acntl(mldn_struct* c, play_mode* pm, output_file_state* st, int request,
               int (*auto_open)(mldn_struct* c, const char* song), void (*close)(mldn_struct* c));

// The song being played (for per-song names), or null.
const char* current_song_name(mldn_struct* c);
// Records a file the run reads, so that no output is written over it: a
// song of the list (a member's ARCHIVE#MEMBER name stands for its archive;
// a relative name is looked for along the search path as the song reader
// does) or a playlist. Standard input, commands and names that are no
// existing regular file are not recorded.
void note_input_file(mldn_struct* c, const char* name);
// Drops the recorded input files (at the output module's end).
void forget_input_files(output_module* m);
// True when writing to out would overwrite the song (or the archive it
// comes from) or any recorded input file, by device and inode after links:
// reports "%s: output file is the song itself; not overwritten" and counts
// an output that could not be written. Standard output, a name that does
// not exist yet and anything but a regular file (a device, a FIFO) never
// are. song may be null.
bool output_is_song_file(mldn_struct* c, const char* out, const char* song);
// Makes a per-song name the play mode's name and announces "Output %s".
void adopt_song_output_name(mldn_struct* c, play_mode* pm, output_file_state* st, char* name);

// Big- and little-endian field encoders.
inline void put_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
inline void put_be16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void put_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline void put_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
