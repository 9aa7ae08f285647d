// Patch lines of the configuration: the source of one program or drum key
// (GUS patch, "%font" SoundFont preset, "%sample" file) and its options.
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "app/config.h"
#include "app/options.h"
#include "core/controls.h"
#include "core/quantity.h"
#include "instruments/instrum.h"

namespace {

// Quantity types of the sweep, rate and depth of each modulation.
constexpr uint16_t QUANTITY_DIRECT_INT = 2;
constexpr uint16_t QUANTITY_TREMOLO_SWEEP = 6;
constexpr uint16_t QUANTITY_TREMOLO_RATE = 9;
constexpr uint16_t QUANTITY_VIBRATO_SWEEP = 13;
constexpr uint16_t QUANTITY_VIBRATO_RATE = 16;
// Indexed by the kind, 0 for tremolo and 1 for vibrato, then by the position of the field within
// an item. config_parse_modulation reduces its mod_type to 0 or 1 before using it here.
constexpr uint16_t modulation_types[2][3] = {
    {QUANTITY_TREMOLO_SWEEP, QUANTITY_TREMOLO_RATE, QUANTITY_DIRECT_INT},
    {QUANTITY_VIBRATO_SWEEP, QUANTITY_VIBRATO_RATE, QUANTITY_DIRECT_INT},
};
constexpr int MAX_AMPLIFICATION = 800;

bool is_digit(char b) { return b >= '0' && b <= '9'; }

void config_error(mldn_struct* c, const char* name, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void config_error(mldn_struct* c, const char* name, int line, const char* fmt, ...) {
    char msg[1280];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    cmsg(c, msg_error, level_essential, "%s: line %d: %s", name, line, msg);
}

// One more than the number of commas, so "1,,2" has three items and an empty text has one. The
// parsers can thus allocate without meeting a count of zero.
int count_items(const char* cp) {
    int n = 1;
    for (const char* p = cp; *p != '\0'; p++)
        if (*p == ',') n++;
    return n;
}

// Commas become spaces, as the "comm" statement does for its text. The caller owns the copy.
char* copy_comment(mldn_struct* c, const char* text) {
    char* s = safe_strdup(c, text);
    for (char* p = s; *p != '\0'; p++)
        if (*p == ',') *p = ' ';
    return s;
}

// "key: Invalid value `text'" for a value that must be a number; 1.
int invalid(mldn_struct* c, const char* name, int line, const char* key, const char* text) {
    config_error(c, name, line, "%s: Invalid value `%s'", key, text);
    return 1;
}

// Takes pointer and count by reference and clears both, so a second call on the same pair does
// nothing. The count must be the number of sets really allocated, since that many are freed.
template <typename T>
void free_sets(T**& sets, int32_t& count) {
    if (sets != nullptr)
        for (int32_t i = 0; i < count; i++) std::free(sets[i]);
    std::free(sets);
    sets = nullptr;
    count = 0;
}

// Walks the items (split at ",") and their fields (split at ":"). For each
// field calls fn(item, field, text) with the field's text up to the next ":"
// or ","; an empty field is passed over. Fields beyond max_fields are
// ignored. fn returns false to stop.
template <typename Fn>
bool for_each_field(const char* cp, int items, int max_fields, Fn fn) {
    const char* p = cp;
    for (int i = 0; i < items; i++) {
        const char* item_end = std::strchr(p, ',');
        if (item_end == nullptr) item_end = p + std::strlen(p);
        // With "10:20,:5", item 0 hands over "10" as field 0 and "20" as field 1. Item 1 begins
        // with ":", so its field 0 is passed over and "5" arrives as field 1.
        for (int j = 0; j < max_fields; j++) {
            if (p < item_end && *p != ':') {
                size_t len = std::strcspn(p, ":,");
                if (!fn(i, j, std::string(p, len))) return false;
            }
            const char* colon = std::strchr(p, ':');
            // strchr looks through the rest of the whole list, so a colon behind the comma belongs
            // to a later item and ends this one.
            if (colon == nullptr || colon > item_end) break;
            p = colon + 1;
        }
        if (*item_end == '\0') break;
        p = item_end + 1;
    }
    return true;
}

}  // namespace

// "0.5,,-1" gives 0.5, 0 and -1. The array belongs to the caller and is released with free. On
// failure nothing is left allocated, and *num holds the index of the bad item, not a count.
float* config_parse_tune(mldn_struct* c, const char* cp, int* num) {
    int n = count_items(cp);
    auto* values = static_cast<float*>(safe_malloc(c, sizeof(float) * static_cast<size_t>(n)));
    const char* p = cp;
    for (int i = 0; i < n; i++) {
        const char* comma = std::strchr(p, ',');
        long len = comma != nullptr ? static_cast<long>(comma - p) : static_cast<long>(std::strlen(p));
        double v = 0.0;
        // An empty item is 0; anything else must be a number.
        if (len > 0 && !parse_decimal(p, &v, len)) {
            std::free(values);
            *num = i;
            return nullptr;
        }
        values[i] = static_cast<float>(v);
        if (comma == nullptr) break;
        p = comma + 1;
    }
    *num = n;
    return values;
}

// Each item gives a set of six numbers, and a field that is missing or empty stays -1: "10:20"
// becomes 10, 20, -1, -1, -1, -1. The caller owns the sets and the array that holds them.
int32_t** config_parse_envelope(mldn_struct* c, const char* cp, int* num) {
    int n = count_items(cp);
    auto** sets = static_cast<int32_t**>(safe_malloc(c, sizeof(int32_t*) * static_cast<size_t>(n)));
    for (int i = 0; i < n; i++) {
        sets[i] = static_cast<int32_t*>(safe_malloc(c, sizeof(int32_t) * 6));
        for (int j = 0; j < 6; j++) sets[i][j] = -1;
    }
    bool ok = for_each_field(cp, n, 6, [&](int i, int j, const std::string& text) {
        int v = 0;
        if (!word_number(text.c_str(), &v)) {
            *num = i;  // the item that is not a number
            return false;
        }
        sets[i][j] = v;
        return true;
    });
    if (!ok) {
        // The n sets were allocated before parsing began, so all of them are freed, wherever the
        // bad item was.
        int32_t count = n;
        free_sets(sets, count);
        return nullptr;
    }
    *num = n;
    return sets;
}

// Builds three quantities for each item; fields not given stay zeroed from the memset. Unlike the
// other two list parsers it reports its own error, with field and item counted from 1, so its
// caller must not print a second one.
quantity_value** config_parse_modulation(mldn_struct* c, const char* name, int line, const char* cp, int* num,
                                         int mod_type) {
    static const char* const kind_names[2] = {"tremolo", "vibrato"};
    mod_type = mod_type != 0 ? 1 : 0;
    int n = count_items(cp);
    auto** sets = static_cast<quantity_value**>(safe_malloc(c, sizeof(quantity_value*) * static_cast<size_t>(n)));
    for (int i = 0; i < n; i++) {
        sets[i] = static_cast<quantity_value*>(safe_malloc(c, sizeof(quantity_value) * 3));
        std::memset(static_cast<void*>(sets[i]), 0, sizeof(quantity_value) * 3);
    }
    bool ok = for_each_field(cp, n, 3, [&](int i, int j, const std::string& field) {
        std::string text = field.substr(0, 127);
        const char* err = string_to_quantity(c, text.c_str(), &sets[i][j], modulation_types[mod_type][j]);
        if (err == nullptr) return true;
        config_error(c, name, line, "%s: parameter %d of item %d: %s (%s)", kind_names[mod_type], j + 1, i + 1, err,
                     text.c_str());
        return false;
    });
    if (!ok) {
        int32_t count = n;
        free_sets(sets, count);
        *num = 0;
        return nullptr;
    }
    *num = n;
    return sets;
}

// Clears what a patch line sets, so that nothing of the previous assignment shows through. The
// comment is left in place, because set_gus_patchconf still has to decide whether to keep it. In
// the strip fields, note, pan and amp, -1 means "not set".
void reinit_tone_bank_element(mldn_struct*, tone_bank_element* tone) {
    std::free(tone->name);
    tone->name = nullptr;
    std::free(tone->tune_values);
    tone->tune_values = nullptr;
    tone->tune_count = 0;
    free_sets(tone->envelope_rate_sets, tone->envelope_rate_count);
    free_sets(tone->envelope_offset_sets, tone->envelope_offset_count);
    free_sets(tone->tremolo_sets, tone->tremolo_count);
    free_sets(tone->vibrato_sets, tone->vibrato_count);
    tone->note = tone->pan = -1;
    tone->strip_loop = tone->strip_envelope = tone->strip_tail = -1;
    tone->tva_level = -1;
    tone->legato = 0;
    tone->amp = -1;
}

// Handles one "key=value" word, cutting it at the first "=" so that the value may hold further
// ones. The word is changed in place, and messages after the cut show the key alone. An option
// given twice replaces the earlier value.
int set_gus_patchconf_opts(mldn_struct* c, const char* name, int line, char* opts, tone_bank_element* tone) {
    char* cp = std::strchr(opts, '=');
    if (cp == nullptr) {
        config_error(c, name, line, "bad patch option %s", opts);
        return 1;
    }
    *cp++ = '\0';
    const char* key = opts;

    if (std::strcmp(key, "amp") == 0) {
        int v = 0;
        if (!word_number(cp, &v)) return invalid(c, name, line, key, cp);
        if (v < 0 || v > MAX_AMPLIFICATION) {
            config_error(c, name, line, "amplification must be between 0 and %d", MAX_AMPLIFICATION);
            return 1;
        }
        // The limit of 800 fits the 16-bit field, so the cast loses nothing.
        tone->amp = static_cast<int16_t>(v);
    } else if (std::strcmp(key, "note") == 0) {
        int v = 0;
        if (!word_number(cp, &v)) return invalid(c, name, line, key, cp);
        if (v < 0 || v > 127) {
            config_error(c, name, line, "note must be between 0 and 127");
            return 1;
        }
        tone->note = static_cast<int8_t>(v);
    } else if (std::strcmp(key, "pan") == 0) {
        int k;
        if (std::strcmp(cp, "center") == 0) {
            k = 64;
        } else if (std::strcmp(cp, "left") == 0) {
            k = 0;
        } else if (std::strcmp(cp, "right") == 0) {
            k = 127;
        } else {
            // Checked before scaling: -101 would otherwise round to 0.
            int n = 0;
            if (!word_number(cp, &n)) return invalid(c, name, line, key, cp);
            // Maps -100..100 onto 0..127 in whole numbers: -100 gives 0, 0 gives 10000 / 157 = 63,
            // and 100 gives 20000 / 157 = 127. The word "center" gives 64, one more than a plain
            // 0.
            k = (n < -100 || n > 100) ? -1 : (n + 100) * 100 / 157;
        }
        if (k < 0 || k > 127) {
            config_error(c, name, line, "panning must be left, right, center, or between -100 and 100");
            return 1;
        }
        tone->pan = static_cast<int8_t>(k);
    } else if (std::strcmp(key, "keep") == 0) {
        // The strip fields have three states: -1 not set, 0 keep, 1 strip. "keep" and "strip"
        // write the same fields, so the later option wins.
        if (std::strcmp(cp, "env") == 0)
            tone->strip_envelope = 0;
        else if (std::strcmp(cp, "loop") == 0)
            tone->strip_loop = 0;
        else {
            config_error(c, name, line, "keep must be env or loop");
            return 1;
        }
    } else if (std::strcmp(key, "strip") == 0) {
        if (std::strcmp(cp, "env") == 0)
            tone->strip_envelope = 1;
        else if (std::strcmp(cp, "loop") == 0)
            tone->strip_loop = 1;
        else if (std::strcmp(cp, "tail") == 0)
            tone->strip_tail = 1;
        else {
            config_error(c, name, line, "strip must be env, loop, or tail");
            return 1;
        }
    } else if (std::strcmp(key, "comm") == 0) {
        std::free(tone->comment);
        tone->comment = copy_comment(c, cp);
    } else if (std::strcmp(key, "tune") == 0) {
        // The old list goes first and the count drops to 0, so that a failed parse leaves a null
        // list with no items. The index that the parser then puts in n is not used.
        std::free(tone->tune_values);
        tone->tune_count = 0;
        int n = 0;
        tone->tune_values = config_parse_tune(c, cp, &n);
        if (tone->tune_values == nullptr) return invalid(c, name, line, key, cp);
        tone->tune_count = n;
    } else if (std::strcmp(key, "rate") == 0 || std::strcmp(key, "offset") == 0) {
        // The comparison above has already fixed the key, so its first letter is enough to tell
        // the two apart. The references let one piece of code serve both pairs of fields.
        bool rate = key[0] == 'r';
        int32_t**& sets = rate ? tone->envelope_rate_sets : tone->envelope_offset_sets;
        int32_t& count = rate ? tone->envelope_rate_count : tone->envelope_offset_count;
        free_sets(sets, count);
        int n = 0;
        sets = config_parse_envelope(c, cp, &n);
        // Here the count is already 0, because free_sets cleared it.
        if (sets == nullptr) return invalid(c, name, line, key, cp);
        count = n;
    } else if (std::strcmp(key, "tremolo") == 0 || std::strcmp(key, "vibrato") == 0) {
        bool vibrato = key[0] == 'v';
        quantity_value**& sets = vibrato ? tone->vibrato_sets : tone->tremolo_sets;
        int32_t& count = vibrato ? tone->vibrato_count : tone->tremolo_count;
        free_sets(sets, count);
        int n = 0;
        sets = config_parse_modulation(c, name, line, cp, &n, vibrato ? 1 : 0);
        // Stored before the null test: a failed parse sets n to 0, which keeps count and pointer
        // in step.
        count = n;
        // The parser has printed the error, so this returns without calling invalid().
        if (sets == nullptr) return 1;
    } else {
        config_error(c, name, line, "bad patch option %s", key);
        return 1;
    }
    return 0;
}

// Clears the entry, reads the source that pat names, then applies the options. opts must end with
// a null. When the source part is wrong, the entry is left without a name, which means unset; a
// wrong option leaves the name and the options before it in place.
int set_gus_patchconf(mldn_struct* c, const char* name, int line, tone_bank_element* tone, char* pat, char** opts) {
    const bool had_name = tone->name != nullptr;
    // A copy, because reinit_tone_bank_element frees the name on the next line.
    const std::string old_name = had_name ? tone->name : "";
    reinit_tone_bank_element(c, tone);

    char** options;
    if (std::strcmp(pat, "%font") == 0) {
        // %font file bank preset [key] [options]; bank 128 is a drum preset
        // and needs its key.
        if (opts[0] == nullptr || opts[1] == nullptr || opts[2] == nullptr) {
            config_error(c, name, line, "Syntax error");
            return 1;
        }
        int bank = 0, preset = 0;
        if (!word_number(opts[1], &bank)) return invalid(c, name, line, "%font bank", opts[1]);
        if (!word_number(opts[2], &preset)) return invalid(c, name, line, "%font preset", opts[2]);
        if (bank == 128 && opts[3] == nullptr) {
            config_error(c, name, line, "Syntax error");
            return 1;
        }
        bool drum = bank == 128;
        // The key is a word that starts with a digit; options hold "=".
        bool has_key = drum || (opts[3] != nullptr && is_digit(opts[3][0]));
        // Stays -1 for a preset used without a key.
        int key = -1;
        if (has_key && !word_number(opts[3], &key)) return invalid(c, name, line, "%font key", opts[3]);
        if (bank < 0 || bank > 128) {
            config_error(c, name, line, "SoundFont bank must be between 0 and 128");
            return 1;
        }
        if (preset < 0 || preset > 127) {
            config_error(c, name, line, "SoundFont preset must be between 0 and 127");
            return 1;
        }
        if (has_key && (key < 0 || key > 127)) {
            config_error(c, name, line, "SoundFont key must be between 0 and 127");
            return 1;
        }
        tone->name = safe_strdup(c, opts[0]);
        tone->source = source_font;
        // The bank is stored unsigned because 128, the drum bank, would not fit a signed byte. The
        // tests above keep preset and key within 127.
        tone->font_bank = static_cast<uint8_t>(bank);
        tone->font_preset = static_cast<int8_t>(preset);
        tone->font_keynote = static_cast<int8_t>(key);
        // Options begin behind the key when there is one: "%font gm.sf2 0 5 amp=90" has none, so
        // they start at opts[3].
        options = has_key ? &opts[4] : &opts[3];
    } else if (std::strcmp(pat, "%sample") == 0) {
        if (opts[0] == nullptr) {
            config_error(c, name, line, "Syntax error");
            return 1;
        }
        tone->name = safe_strdup(c, opts[0]);
        tone->source = source_sample;
        options = &opts[1];
    } else {
        tone->name = safe_strdup(c, pat);
        tone->source = source_patch;
        options = opts;
    }

    for (char** o = options; *o != nullptr; o++)
        if (set_gus_patchconf_opts(c, name, line, *o, tone) != 0) return 1;

    // The comment follows the name unless it was set to something else.
    if (tone->comment == nullptr || (had_name && old_name == tone->comment)) {
        // An entry whose comment merely repeated its old name gets the new name: "piano"
        // reassigned to "organ" then shows "organ", while a comment "Grand" stays.
        std::free(tone->comment);
        tone->comment = safe_strdup(c, tone->name);
    }
    return 0;
}

void copybank(mldn_struct* c, tone_bank* dst, tone_bank* src) {
    // Copying a bank onto itself would free the texts it is about to copy.
    if (src == nullptr || dst == nullptr || src == dst) return;
    // Entries without a name in the source are skipped, so the target keeps what it had in those
    // slots.
    for (int i = 0; i < 128; i++) {
        const tone_bank_element& s = src->tone[i];
        if (s.name == nullptr) continue;
        tone_bank_element& d = dst->tone[i];
        // Must come before the assignment below, which overwrites the pointers that the old entry
        // owned.
        free_tone_bank_element(c, &d);
        // Copies the pointers too, so for a moment both entries refer to the same memory. The
        // lines below give the copy its own texts and drop the rest; a pointer left shared would
        // be freed twice. A new owned pointer in the structure needs a line here as well. The
        // origin text may stay shared, because it belongs to the pool.
        d = s;
        d.name = safe_strdup(c, s.name);
        d.comment = s.comment != nullptr ? safe_strdup(c, s.comment) : nullptr;
        // The copy keeps its source kind: a SoundFont or sample-file entry
        // is still one. The per-sample settings stay with the original.
        d.instrument = nullptr;
        d.tune_values = nullptr;
        d.tune_count = 0;
        d.envelope_rate_sets = d.envelope_offset_sets = nullptr;
        d.envelope_rate_count = d.envelope_offset_count = 0;
        d.tremolo_sets = d.vibrato_sets = nullptr;
        d.tremolo_count = d.vibrato_count = 0;
    }
}
