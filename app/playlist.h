// Playlists and the file list: expansion of playlist files into the names
// they hold and of archives into their members. The shell fills the common
// module's expand_file_archives slot with it (app/context.cpp).
#pragma once
#include "core/common.h"

// Nesting limit of playlists that name playlists.
constexpr int PLAYLIST_MAX_DEPTH = 16;

// Expands the playlists among the names (a name after "@", or a name ending
// in .m3u, .pls or .asx, also in capitals) into the names they hold, one per
// line. Returns a new array in the layout of make_string_array (the caller
// frees element 0 and then the array) and sets the count, or returns null
// with a count of 0 when no name results. Names read from a playlist are
// marked so that they are never run as commands.
char** expand_file_lists(mldn_struct* c, char** files, int* nfiles_in_out);

// 1 when the name is taken for a playlist by its suffix.
int is_playlist_name(const char* name);

// The file list with its playlists and archives expanded (the archives into
// their songs' ARCHIVE#MEMBER names); the layout of expand_file_lists.
char** expand_file_archives(mldn_struct* c, char** files, int* nfiles_in_out);
char** mx_expand_file_archives(mldn_struct* c, char** files, int* nfiles_in_out);
