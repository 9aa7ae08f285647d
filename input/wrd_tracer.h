// What the dumb and TTY tracers share: the values of a delivered command,
// the texts that string values stand for, and the one-line form of a
// command that both show as a message.
#pragma once
#include <string>

#include "core/context.h"

// The values of one delivered command, counted from 1; a value the command
// did not bring reads as 32767 (not given).
struct wrd_values {
    int argc;
    const int* args;
    int operator[](int i) const { return i >= 1 && i <= argc ? args[i - 1] : 0x7fff; }
};

// The text of a string value: the stored text without its event-type byte,
// or "" when there is none.
const char* wrd_event2string(mldn_struct* c, int index);
// code_convert into a buffer of 6 x length + 1 bytes.
std::string wrd_convert_text(mldn_struct* c, const std::string& text, const char* in_code, const char* out_code);

// How a tracer passes a script's text into a message: `remark` is set for
// lyrics and remarks, which are code-converted for display.
using wrd_text_filter = std::string (*)(mldn_struct* c, const char* text, bool remark);

// The message line of a command (codes 3, 5..37 shown by the dumb tracer,
// 40..54 as "^NAME(...)", 56 and 57); false when the command shows nothing.
bool wrd_command_line(mldn_struct* c, int cmd, const wrd_values& v, wrd_text_filter text, std::string* out);
