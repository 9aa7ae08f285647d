// The General MIDI songs of the Debian package openttd-openmsx and the
// reference bank, fetched once into .cache (never installed), for the tests
// that play real songs through the real binary.
#pragma once
#include <string>
#include <vector>

struct real_song_set {
    std::string songs_dir, sf2;
    std::string cfg;                 // a configuration that loads the bank; empty without it
    std::vector<std::string> songs;  // paths, sorted; empty when they cannot be had
};

// MELODUNE_OPENMSX_DIR and MELODUNE_SF2 name a set and a bank instead.
const real_song_set& real_songs();
