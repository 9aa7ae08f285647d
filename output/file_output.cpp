#include "output/file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <compare>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "core/common.h"
#include "core/controls.h"
#include "core/fileio.h"
#include "core/main_module.h"
#include "core/url.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"

namespace {

// An open can wait without end (a FIFO that no one reads): a termination
// signal interrupts it and ends the run there, nothing having been written;
// any other interruption is retried.
int open_retrying(mldn_struct* c, const char* name, int flags, mode_t mode) {
    for (;;) {
        termination_point(c);
        const int fd = open(name, flags, mode);
        if (fd != -1 || errno != EINTR) return fd;
    }
}

int open_directly(mldn_struct* c, const char* name) {
    int fd = open_retrying(c, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd == -1) cmsg(c, msg_error, level_essential, "%s: %s", name, std::strerror(errno));
    return fd;
}

mode_t current_umask() {
    mode_t m = umask(0);
    umask(m);
    return m;
}

// The writers' states, process-wide like the writers themselves. Whatever
// temporary file one of them still holds when the process ends (an exit
// that came before the close) is removed then, so that no hidden file is
// left behind; the orderly paths close and rename first.
output_file_state* live_states[8];
bool cleanup_registered = false;

void remove_live_temporaries() {
    for (output_file_state* st : live_states)
        if (st != nullptr && !st->temp_name.empty()) unlink(st->temp_name.c_str());
}

void track_state(output_file_state* st) {
    if (!cleanup_registered) cleanup_registered = std::atexit(remove_live_temporaries) == 0;
    for (output_file_state*& slot : live_states) {
        if (slot == st) return;
        if (slot == nullptr) {
            slot = st;
            return;
        }
    }
}

}  // namespace

int file_output_open(mldn_struct* c, output_file_state* st, const char* name) {
    st->failed = false;
    st->temp_name.clear();
    st->final_name.clear();
    if (std::strcmp(name, "-") == 0) return 1;

    std::string target = name;
    struct stat sb;
    bool exists = stat(name, &sb) == 0;
    if (!exists) {
        struct stat lsb;
        // A dangling link is followed as before: the file is made where it points.
        if (errno != ENOENT || (lstat(name, &lsb) == 0 && S_ISLNK(lsb.st_mode))) return open_directly(c, name);
    } else if (!S_ISREG(sb.st_mode)) {
        return open_directly(c, name);
    } else {
        // Write the file a link points to, beside it, and keep the link.
        struct stat lsb;
        if (lstat(name, &lsb) == 0 && S_ISLNK(lsb.st_mode)) {
            if (char* real = realpath(name, nullptr)) {
                target = real;
                std::free(real);
            }
        }
        // Renaming would replace a file that cannot be written to.
        if (access(target.c_str(), W_OK) != 0) {
            cmsg(c, msg_error, level_essential, "%s: %s", name, std::strerror(errno));
            return -1;
        }
    }

    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // The temporary name must fit where the final one does: its base is cut
    // so that the dot and the suffix still leave it within a name's limit.
    // The name is the state's before the file exists, so that an exit at
    // any point from here on finds it.
    track_state(st);
    st->temp_name = dir + "." + base.substr(0, 200) + ".XXXXXX";
    int fd;
    do {
        fd = mkostemp(st->temp_name.data(), O_CLOEXEC);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) {
        const int err = errno;
        st->temp_name.clear();
        cmsg(c, msg_error, level_essential, "%s: %s", name, std::strerror(err));
        return -1;
    }
    if (exists) {
        fchmod(fd, sb.st_mode & 07777);
        // Only possible for the owner or root; otherwise the file is ours.
        if (fchown(fd, sb.st_uid, sb.st_gid) != 0) {
        }
    } else {
        fchmod(fd, 0644 & ~current_umask());
    }
    st->final_name = target;
    return fd;
}

void file_output_abandon(output_file_state* st, int fd) {
    if (fd != 1 && fd != -1) close(fd);
    if (!st->temp_name.empty()) unlink(st->temp_name.c_str());
    st->temp_name.clear();
}

void note_output_failure(mldn_struct* c) {
    if (c->melodune_main != nullptr) c->melodune_main->play_failures++;
}

void file_output_give_up(mldn_struct* c, play_mode* pm, output_file_state* st) {
    const bool had_temp = !st->temp_name.empty();
    file_output_abandon(st, pm->fd);
    pm->fd = -1;
    if (had_temp) cmsg(c, msg_error, level_essential, "%s: not written", pm->name != nullptr ? pm->name : "-");
    note_output_failure(c);
}

void file_output_finish(mldn_struct* c, play_mode* pm, output_file_state* st) {
    const int fd = pm->fd;
    pm->fd = -1;
    if (fd == -1 || fd == 1) return;
    const char* name = pm->name != nullptr ? pm->name : st->final_name.c_str();
    if (st->temp_name.empty()) {
        close(fd);
        return;
    }
    if (st->failed) {
        pm->fd = fd;
        file_output_give_up(c, pm, st);
        return;
    }
    if (st->bytes_output == 0) {
        // Nothing was played: whatever had the name stays as it was.
        file_output_abandon(st, fd);
        return;
    }
    // The data must be on the disk before the name points at it. A close
    // interrupted by a signal has still released the descriptor (Linux).
    if (fsync(fd) != 0 || (close(fd) != 0 && errno != EINTR)) {
        cmsg(c, msg_error, level_essential, "%s: %s", name, std::strerror(errno));
        file_output_abandon(st, -1);
        cmsg(c, msg_error, level_essential, "%s: not written", name);
        note_output_failure(c);
        return;
    }
    if (rename(st->temp_name.c_str(), st->final_name.c_str()) != 0) {
        cmsg(c, msg_error, level_essential, "%s: %s", name, std::strerror(errno));
        file_output_abandon(st, -1);
        cmsg(c, msg_error, level_essential, "%s: not written", name);
        note_output_failure(c);
        return;
    }
    st->temp_name.clear();
}

namespace {
// True when no write is to start or resume: the run is ending, and the
// descriptor is a pipe, a terminal or a device, whose reader may never take
// the data (a write to a file on disk always completes).
bool write_abandoned(int fd) {
    if (termination_signal == 0) return false;
    struct stat sb;
    return fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode);
}

// Writes all n bytes, at offset when it is not negative, retrying short
// writes and interruptions. -1 with errno EINTR: given up for a termination.
int write_fully(int fd, off_t offset, const void* buf, size_t n) {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        if (write_abandoned(fd)) {
            errno = EINTR;
            return -1;
        }
        ssize_t w = offset < 0 ? write(fd, p, n) : pwrite(fd, p, n, offset);
        if (w < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (w == 0) {
            errno = EIO;
            return -1;
        }
        p += w;
        if (offset >= 0) offset += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}
}  // namespace

int write_all(int fd, const void* buf, size_t n) { return write_fully(fd, -1, buf, n); }

int write_all_at(int fd, off_t offset, const void* buf, size_t n) {
    // A negative offset is no place in a file.
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    return write_fully(fd, offset, buf, n);
}

void output_write_failed(mldn_struct* c, play_mode* pm, output_file_state* st) {
    const int err = errno;
    st->failed = true;
    // Given up because the run is ending: the signal has been reported.
    if (err == EINTR && termination_signal != 0) return;
    cmsg(c, msg_error, level_essential, "%s: %s", pm->name ? pm->name : "-", std::strerror(err));
    // The reader has gone: nothing more can be delivered, so the run ends
    // here, through the same close as after a termination signal.
    if (err == EPIPE) safe_exit(c, 1);
}

void file_state_reset(output_file_state* st, int fd) {
    st->bytes_output = 0;
    st->next_bytes = header_update_interval;
    st->already_warning_lseek = 0;
    st->header_base = lseek(fd, 0, SEEK_CUR);
}

bool header_rewritable(mldn_struct* c, const play_mode* pm, output_file_state* st) {
    if (st->already_warning_lseek) return false;
    const char* why = nullptr;
    errno = 0;
    if (lseek(pm->fd, 0, SEEK_CUR) == -1 || st->header_base < 0) {
        why = std::strerror(errno != 0 ? errno : ESPIPE);
    } else {
        // Writes to a file opened for appending land at its end, whatever
        // the offset: the header cannot be rewritten there.
        int fl = fcntl(pm->fd, F_GETFL);
        if (fl != -1 && (fl & O_APPEND)) why = "opened for appending";
    }
    if (why == nullptr) return true;
    cmsg(c, msg_warning, level_normal, "Warning: %s: %s: Can't make valid header", pm->name ? pm->name : "-", why);
    st->already_warning_lseek = 1;
    return false;
}

int32_t file_output_data(mldn_struct* c, play_mode* pm, output_file_state* st, const char* buf, int32_t n,
                         int (*update_header)(mldn_struct* c)) {
    if (pm->fd == -1) return -1;
    if (n < 0) return -1;
    if (write_all(pm->fd, buf, static_cast<size_t>(n)) == -1) {
        output_write_failed(c, pm, st);
        return -1;
    }
    st->bytes_output += static_cast<uint64_t>(n);
    if (st->bytes_output >= st->next_bytes) {
        if (update_header(c) == -1) {
            st->failed = true;
            return -1;
        }
        st->next_bytes = st->bytes_output + header_update_interval;
    }
    return n;
}

void file_close_output(mldn_struct* c, play_mode* pm, output_file_state* st, int (*update_header)(mldn_struct* c)) {
    if (pm->fd == -1) return;
    if (pm->fd == 1) {
        // Standard output is never closed; a regular file behind it still
        // gets its final sizes.
        struct stat sb;
        if (fstat(1, &sb) == 0 && S_ISREG(sb.st_mode)) update_header(c);
        pm->fd = -1;
        return;
    }
    if (update_header(c) == -1) st->failed = true;
    file_output_finish(c, pm, st);
}

namespace {
// Where the song now starting begins in the file, to go back to if it is
// dropped.
void mark_song_start(play_mode* pm, output_file_state* st) {
    st->song_start_bytes = st->bytes_output;
    st->song_start_offset = -1;
    struct stat sb;
    if (pm->fd == -1 || pm->fd == 1 || fstat(pm->fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return;
    st->song_start_offset = lseek(pm->fd, 0, SEEK_CUR);
}

int drop_song(play_mode* pm, output_file_state* st) {
    if (pm->fd == -1) return -1;
    if (pm->flag & mode_auto_split) {
        // The song's own file: nothing of it is kept.
        if (pm->fd == 1) return -1;
        file_output_abandon(st, pm->fd);
        pm->fd = -1;
        return 0;
    }
    if (st->song_start_offset < 0) return -1;
    if (ftruncate(pm->fd, st->song_start_offset) != 0 || lseek(pm->fd, st->song_start_offset, SEEK_SET) == -1)
        return -1;
    st->bytes_output = st->song_start_bytes;
    st->next_bytes = st->bytes_output + header_update_interval;
    return 0;
}
}  // namespace

int file_acntl(mldn_struct* c, play_mode* pm, output_file_state* st, int request,
               int (*auto_open)(mldn_struct* c, const char* song), void (*close)(mldn_struct* c)) {
    switch (request) {
        case req_play_start: {
            if (!(pm->flag & mode_auto_split)) {
                mark_song_start(pm, st);
                return -1;
            }
            const char* song = current_song_name(c);
            const int r = song == nullptr ? -1 : auto_open(c, song);
            mark_song_start(pm, st);
            return r;
        }
        case req_play_end:
            if (!(pm->flag & mode_auto_split)) return -1;
            close(c);
            return 0;
        case req_discard:
            return 0;
        case req_drop_song:
            return drop_song(pm, st);
        default:
            return -1;
    }
}

const char* current_song_name(mldn_struct* c) {
    if (c->readmidi == nullptr || c->readmidi->current_file_info == nullptr) return nullptr;
    return c->readmidi->current_file_info->file_name;
}

namespace {

struct file_id {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const file_id&) const = default;
};

// The identity of an existing regular file, links followed.
bool regular_file_id(const std::string& name, file_id* id) {
    struct stat sb;
    if (stat(name.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return false;
    *id = {sb.st_dev, sb.st_ino};
    return true;
}

// The file a name is read from: the name itself, or, for ARCHIVE#MEMBER,
// the archive (the first '#' whose left part is a file).
bool file_of_name(const std::string& name, file_id* id) {
    if (regular_file_id(name, id)) return true;
    for (size_t hash = name.find('#'); hash != std::string::npos; hash = name.find('#', hash + 1))
        if (hash > 0 && regular_file_id(name.substr(0, hash), id)) return true;
    return false;
}

// The file a song name is read from, found as the song reader finds it:
// the name, then (for a relative name) each directory of the search path.
// False for standard input, commands and names of no file.
bool file_of_song(mldn_struct* c, const char* song, file_id* id) {
    if (song == nullptr || song[0] == '\0' || std::strcmp(song, "-") == 0) return false;
    // A name longer than this is never opened.
    if (std::strlen(song) >= static_cast<size_t>(FILEPATH_MAX)) return false;
    if (name_is_command(c, song)) return false;
    bool searched = true;
    if (strncasecmp(song, "file:", 5) == 0) {
        // Playlist entries carry this prefix; they are never looked for
        // along the search path.
        song += 5;
        searched = false;
    } else if (is_url_prefix(c, song)) {
        return false;
    }
    const std::string name = url_expand_home_dir(c, song);
    if (file_of_name(name, id)) return true;
    if (!searched || name.empty() || name[0] == '/' || c->common == nullptr) return false;
    for (const path_node* p = c->common->path_list; p != nullptr; p = p->next) {
        std::string dir = p->path != nullptr ? p->path : "";
        if (!dir.empty() && dir.back() != '/' && dir.back() != '#' && name[0] != '#') dir += '/';
        if (file_of_name(dir + name, id)) return true;
    }
    return false;
}

}  // namespace

struct input_file_set {
    std::set<file_id> ids;
};

void note_input_file(mldn_struct* c, const char* name) {
    file_id id;
    if (c->output == nullptr || !file_of_song(c, name, &id)) return;
    if (c->output->input_files == nullptr) c->output->input_files = new input_file_set;
    c->output->input_files->ids.insert(id);
}

void forget_input_files(output_module* m) {
    delete m->input_files;
    m->input_files = nullptr;
}

bool output_is_song_file(mldn_struct* c, const char* out, const char* song) {
    file_id o, s;
    if (out == nullptr || std::strcmp(out, "-") == 0 || !regular_file_id(out, &o)) return false;
    const input_file_set* set = c->output != nullptr ? c->output->input_files : nullptr;
    const bool recorded = set != nullptr && set->ids.contains(o);
    if (!recorded && !(file_of_song(c, song, &s) && s == o)) return false;
    cmsg(c, msg_error, level_essential, "%s: output file is the song itself; not overwritten", out);
    note_output_failure(c);
    return true;
}

void adopt_song_output_name(mldn_struct* c, play_mode* pm, output_file_state* st, char* name) {
    if (st->name_owned) std::free(pm->name);
    pm->name = name;
    st->name_owned = true;
    cmsg(c, msg_info, level_essential, "Output %s", name);
}
