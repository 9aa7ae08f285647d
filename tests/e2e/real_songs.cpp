/*
 * Finds the songs and the bank once per process and hands every caller the same result. Each path
 * comes from its environment variable or else from the output of a fetch script; the directory is
 * then scanned for songs, and a configuration is written if the bank is readable. Failures raise
 * nothing here: callers see empty fields.
 */
#include "tests/e2e/real_songs.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tests/tracker/real_modules.h"

const real_song_set& real_songs() {
    static real_song_set d = [] {
        real_song_set r;
        std::string root = repo_root_dir();
        // Tests run as parallel processes: one fetch at a time.
        run_command("mkdir -p " + root + "/.cache");
        // Prefixed to a fetch command, this holds the lock until the script exits; the lock file
        // needs the directory made above.
        const std::string lock = "flock " + root + "/.cache/fetch.lock ";
        const char* env_songs = std::getenv("MELODUNE_OPENMSX_DIR");
        const char* env_sf2 = std::getenv("MELODUNE_SF2");
        r.songs_dir = env_songs ? env_songs
                                : run_command(lock + root + "/scripts/fetch-openmsx.sh " + root + "/.cache/openmsx 2>/dev/null");
        std::string sf = env_sf2 ? env_sf2 : run_command(lock + root + "/scripts/fetch-soundfont.sh " + root + "/.cache/sf2 2>/dev/null");
        // Only the last line counts as the path: "note\n/a/b.sf2" gives "/a/b.sf2".
        if (!sf.empty() && sf.find('\n') != std::string::npos) sf = sf.substr(sf.rfind('\n') + 1);
        r.sf2 = sf;
        if (DIR* dir = r.songs_dir.empty() ? nullptr : opendir(r.songs_dir.c_str())) {
            while (dirent* e = readdir(dir)) {
                std::string n = e->d_name;
                // Case-sensitive, and a bare ".mid" is passed over.
                if (n.size() > 4 && n.substr(n.size() - 4) == ".mid") r.songs.push_back(r.songs_dir + "/" + n);
            }
            closedir(dir);
        }
        // readdir promises no order.
        std::sort(r.songs.begin(), r.songs.end());
        if (!r.sf2.empty() && access(r.sf2.c_str(), R_OK) == 0) {
            // Written whole and renamed into place: other test processes
            // may be reading it at this moment.
            r.cfg = root + "/.cache/real-songs.cfg";
            // The process id keeps parallel writers off each other's partial file.
            std::string part = r.cfg + "." + std::to_string(getpid());
            std::ofstream(part) << "soundfont " << r.sf2 << "\n";
            std::rename(part.c_str(), r.cfg.c_str());
        }
        return r;
    }();
    return d;
}
