/*
 * Turns numbers with unit suffixes into typed quantities, and those into the units the engine
 * works in. One row table per type ties suffix, unit code and converter together: parsing picks a
 * row by suffix and stores its type and unit, and conversion finds that row again by unit and runs
 * its converter. The output rate and control ratio are read at conversion, so a stored quantity
 * can give another result once the output opens. new_quantity offers the same operations as
 * function pointers in a heap record.
 */
#include "core/quantity.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/controls.h"
#include "core/play_mode.h"
#include "core/player_record.h"

namespace {

using int_converter = int32_t (*)(mldn_struct* c, int32_t value, int32_t param);
using float_converter = double (*)(mldn_struct* c, double value, int32_t param);

// The floating flag decides which member of the value union the unit uses and which converter is
// set; the other converter is null and must not be called.
struct quantity_hint {
    const char* suffix;  // "" for the plain number; none ends the table
    uint16_t type;
    uint16_t unit;
    bool floating;
    int_converter to_int;
    float_converter to_float;
};

// The output rate and control ratio at the moment of conversion.
int32_t output_rate(mldn_struct* c) {
    // A missing output, a missing play mode and a rate of zero or below all fall through to the
    // default, so the result is positive.
    if (c->output != nullptr && c->output->play_mode != nullptr && c->output->play_mode->rate > 0)
        return c->output->play_mode->rate;
    return 44100;
}

int32_t control_ratio(mldn_struct* c) {
    if (c->playmidi != nullptr && c->playmidi->control_ratio > 0) return c->playmidi->control_ratio;
    // Not fixed yet (the output is not open): what opening it would choose.
    int32_t k = output_rate(c) / 1000;
    // A rate of 44100 gives 44. The lower bound keeps rates under 1000 from giving 0.
    return k < 1 ? 1 : (k > 255 ? 255 : k);
}

// 32-bit arithmetic as the engine's tables expect, without overflow traps.
int32_t mul32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }

// Division by zero and INT32_MIN / -1 are undefined in C++, so both give 0 here. Converters lean
// on this when a divisor comes out as zero.
int32_t div32(int32_t a, int32_t b) {
    if (b == 0 || (a == INT32_MIN && b == -1)) return 0;
    return a / b;
}

// Casting a double outside the int32_t range is undefined, so the ends are clamped and NaN becomes
// 0. The fraction is dropped toward zero: 2.9 gives 2 and -2.9 gives -2.
int32_t trunc32(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// Wraps instead of clamping: 256 becomes 0 and -1 becomes 255.
int32_t low_byte(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) & 0xff); }

int32_t convert_DIRECT_INT_NUM(mldn_struct*, int32_t v, int32_t) { return v; }
double convert_DIRECT_FLOAT_NUM(mldn_struct*, double v, int32_t) { return v; }

// At rate 44100 and control ratio 44, a value of 1 gives 44 * 38 * 65536 / 44100 = 2484, and
// larger values give smaller steps. Zero means no sweep.
int32_t convert_TREMOLO_SWEEP_NUM(mldn_struct* c, int32_t v, int32_t) {
    int32_t s = low_byte(v);
    if (s == 0) return 0;
    return div32(mul32(mul32(control_ratio(c), 38), 65536), mul32(output_rate(c), s));
}

// The factor 1000 is split into 250 above and a shift by 2 below. At a ratio of 255 the numerator
// is 4177920000, which still fits an unsigned 32-bit number, while a plain 1000 would wrap. For
// 100 ms at 44100 and ratio 44: 720896000 / 1102500 = 653.
int32_t convert_TREMOLO_SWEEP_MS(mldn_struct* c, int32_t m, int32_t) {
    if (m <= 0) return 0;
    uint32_t num = static_cast<uint32_t>(mul32(mul32(control_ratio(c), 250), 65536));
    uint32_t den = static_cast<uint32_t>(mul32(output_rate(c), m) >> 2);
    return den == 0 ? 0 : static_cast<int32_t>(num / den);
}

// The value counts 38ths of a hertz: 190 means 5 Hz and gives 163 at rate 44100 and ratio 44. With
// both the ratio and the value at 255, the numerator is 2130739200, just inside int32_t.
int32_t convert_TREMOLO_RATE_NUM(mldn_struct* c, int32_t v, int32_t) {
    return div32(mul32(mul32(mul32(control_ratio(c), low_byte(v)), 1024), 32), mul32(output_rate(c), 38));
}

int32_t convert_TREMOLO_RATE_MS(mldn_struct* c, int32_t m, int32_t) {
    // Both sides are halved (512000 for 1024000, and the shift below) so that the numerator fits
    // 32 unsigned bits up to a ratio of 255. A period of 200 ms at 44100 and ratio 44 gives
    // 720896000 / 4410000 = 163, the same as 5 Hz.
    uint32_t num = static_cast<uint32_t>(mul32(mul32(control_ratio(c), 512000), 32));
    uint32_t den = static_cast<uint32_t>(mul32(output_rate(c), m)) >> 1;
    return den == 0 ? 0 : static_cast<int32_t>(num / den);  // 0 ms: no tremolo
}

double convert_TREMOLO_RATE_HZ(mldn_struct* c, double f, int32_t) {
    // Written as a negated comparison so that NaN is turned away together with zero and negative
    // rates.
    if (!(f > 0)) return 0.0;
    return static_cast<double>(control_ratio(c)) * 32768.0 * f / output_rate(c);
}

// Here the caller's p takes the place that the control ratio has in the tremolo sweep. The product
// is formed in double, so a large p cannot wrap it, and trunc32 clamps the quotient.
int32_t convert_VIBRATO_SWEEP_NUM(mldn_struct* c, int32_t v, int32_t p) {
    int32_t s = low_byte(v);
    if (s == 0) return 0;
    int32_t den = mul32(output_rate(c), s);
    if (den == 0) return 0;
    return trunc32(static_cast<double>(p) * 38.0 * 65536.0 / den);
}

int32_t convert_VIBRATO_SWEEP_MS(mldn_struct* c, int32_t m, int32_t p) {
    if (m <= 0) return 0;
    int32_t den = mul32(output_rate(c), m);
    if (den == 0) return 0;
    // With p = 441 and 1000 ms at 44100 this is 441 * 65536000 / 44100000, which truncates to 655.
    return trunc32(static_cast<double>(p) * 1000.0 * 65536.0 / den);
}

// Exponential scale without the output rate: 0 gives 8192, and each further 31 halves the result,
// so 31 gives 4096 and 62 gives 2048.
int32_t convert_VIBRATO_RATE_NUM(mldn_struct*, int32_t v, int32_t) {
    return trunc32(8192.0 / std::pow(2.0, static_cast<double>(v) / 31.0));
}

int32_t convert_VIBRATO_RATE_MS(mldn_struct* c, int32_t m, int32_t) {
    return div32(mul32(output_rate(c), 1000), mul32(m, 64));  // 0 ms gives 0
}

double convert_VIBRATO_RATE_HZ(mldn_struct* c, double f, int32_t) {
    // NaN compares unequal to 0 and would pass the first test, hence the second one. For 5 Hz at
    // 44100 the result is 44100 / 320, about 137.8.
    if (!(f != 0) || std::isnan(f)) return 0.0;  // 0 Hz gives 0
    return output_rate(c) / (f * 64.0);
}

// The unit name is pasted into the converter's name, so a new unit needs a function called
// convert_ plus that name, with the signature of its row kind.
#define INT_ROW(sfx, t, u) {sfx, t, u, false, convert_##u, nullptr}
#define FLOAT_ROW(sfx, t, u) {sfx, t, u, true, nullptr, convert_##u}
#define END_ROW {nullptr, 0, 0, false, nullptr, nullptr}

const quantity_hint direct_int_hints[] = {INT_ROW("", DIRECT_INT, DIRECT_INT_NUM), END_ROW};
const quantity_hint direct_float_hints[] = {FLOAT_ROW("", DIRECT_FLOAT, DIRECT_FLOAT_NUM), END_ROW};
const quantity_hint tremolo_sweep_hints[] = {INT_ROW("", TREMOLO_SWEEP, TREMOLO_SWEEP_NUM),
                                             INT_ROW("ms", TREMOLO_SWEEP, TREMOLO_SWEEP_MS), END_ROW};
// The plain row is an integer row, so float_to_quantity refuses this type; fractions need the Hz
// suffix.
const quantity_hint tremolo_rate_hints[] = {INT_ROW("", TREMOLO_RATE, TREMOLO_RATE_NUM),
                                            INT_ROW("ms", TREMOLO_RATE, TREMOLO_RATE_MS),
                                            FLOAT_ROW("Hz", TREMOLO_RATE, TREMOLO_RATE_HZ), END_ROW};
const quantity_hint vibrato_sweep_hints[] = {INT_ROW("", VIBRATO_SWEEP, VIBRATO_SWEEP_NUM),
                                             INT_ROW("ms", VIBRATO_SWEEP, VIBRATO_SWEEP_MS), END_ROW};
const quantity_hint vibrato_rate_hints[] = {INT_ROW("", VIBRATO_RATE, VIBRATO_RATE_NUM),
                                            INT_ROW("ms", VIBRATO_RATE, VIBRATO_RATE_MS),
                                            FLOAT_ROW("Hz", VIBRATO_RATE, VIBRATO_RATE_HZ), END_ROW};

// The unit rows of a type; none (after the message) for an unknown type.
const quantity_hint* GetQuantityHints(mldn_struct* c, uint16_t type) {
    switch (type) {
        case DIRECT_INT: return direct_int_hints;
        case DIRECT_FLOAT: return direct_float_hints;
        case TREMOLO_SWEEP: return tremolo_sweep_hints;
        case TREMOLO_RATE: return tremolo_rate_hints;
        case VIBRATO_SWEEP: return vibrato_sweep_hints;
        case VIBRATO_RATE: return vibrato_rate_hints;
        default: break;
    }
    cmsg(c, msg_error, level_essential, "Internal parameter error (%d)", type);
    return nullptr;
}

// A whole number given for a floating unit, as in "5Hz", arrives in i and is widened, so that the
// union member matching the unit is the one written.
void store(quantity_value* q, const quantity_hint* h, bool have_float, int32_t i, double f) {
    q->type = h->type;
    q->unit = h->unit;
    if (h->floating)
        q->value.f = have_float ? f : static_cast<double>(i);
    else
        q->value.i = i;
}

// Looks up the row by the stored unit within the stored type's own table. An unknown type, or a
// unit that belongs to another type, prints a message and gives null, which callers turn into 0.
const quantity_hint* find_unit(mldn_struct* c, const quantity_value* q) {
    const quantity_hint* h = GetQuantityHints(c, q->type);
    if (h == nullptr) return nullptr;
    for (; h->suffix != nullptr; h++)
        if (h->unit == q->unit) return h;
    cmsg(c, msg_error, level_essential, "Internal parameter error");
    return nullptr;
}

// Matters where long is 64 bits wide: 3000000000 becomes INT32_MAX instead of wrapping to a
// negative number.
int32_t clamp_long(long v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

// Parses the text both as integer and as floating number and compares what follows each with the
// row suffixes, which must match to the end of the string. "2.5Hz" leaves ".5Hz" after the integer
// and "Hz" after the float, so the Hz row matches through the float. On any error q is left
// untouched.
const char* string_to_quantity(mldn_struct* c, const char* string, quantity_value* q, uint16_t type) {
    char* int_end;
    char* float_end;
    long number_i = std::strtol(string, &int_end, 10);
    if (int_end == string) return "Number expected";
    double number_f = std::strtod(string, &float_end);
    const quantity_hint* h = GetQuantityHints(c, type);
    if (h == nullptr) return "Parameter error";
    for (; h->suffix != nullptr; h++) {
        if (std::strcmp(int_end, h->suffix) == 0) {
            store(q, h, false, clamp_long(number_i), 0.0);
            return nullptr;
        }
        if (std::strcmp(float_end, h->suffix) == 0) {
            // Reached by text such as "2.5ms", where the suffix is known but the unit takes whole
            // numbers.
            if (!h->floating) return "integer expected";
            store(q, h, true, 0, number_f);
            return nullptr;
        }
    }
    return "invalid parameter";
}

const char* int_to_quantity(mldn_struct* c, int32_t number, quantity_value* q, uint16_t type) {
    const quantity_hint* h = GetQuantityHints(c, type);
    for (; h != nullptr && h->suffix != nullptr; h++)
        if (h->suffix[0] == '\0') {
            store(q, h, false, number, 0.0);
            return nullptr;
        }
    // Unlike string_to_quantity, a failure here still leaves a valid quantity, a direct 0, so a
    // later conversion works.
    q->type = DIRECT_INT;
    q->unit = DIRECT_INT_NUM;
    q->value.i = 0;
    return h == nullptr ? "Parameter error" : "invalid parameter";
}

const char* float_to_quantity(mldn_struct* c, double number, quantity_value* q, uint16_t type) {
    const quantity_hint* h = GetQuantityHints(c, type);
    const char* err = h == nullptr ? "Parameter error" : "invalid parameter";
    for (; h != nullptr && h->suffix != nullptr; h++)
        if (h->suffix[0] == '\0') {
            // Of the tables above, just the direct float one has a plain floating row, so the
            // other types end in "integer expected".
            if (h->floating) {
                store(q, h, true, 0, number);
                return nullptr;
            }
            err = "integer expected";
            break;
        }
    q->type = DIRECT_FLOAT;
    q->unit = DIRECT_FLOAT_NUM;
    q->value.f = 0.0;
    return err;
}

// The param reaches whichever converter runs, but the vibrato sweep units are the ones that use
// it. Floating results are truncated and clamped by trunc32.
int32_t quantity_to_int(mldn_struct* c, const quantity_value* q, int32_t param) {
    const quantity_hint* h = find_unit(c, q);
    if (h == nullptr) return 0;
    if (h->floating) return trunc32(h->to_float(c, q->value.f, param));
    return h->to_int(c, q->value.i, param);
}

double quantity_to_float(mldn_struct* c, const quantity_value* q, int32_t param) {
    const quantity_hint* h = find_unit(c, q);
    if (h == nullptr) return 0.0;
    if (h->floating) return h->to_float(c, q->value.f, param);
    return h->to_int(c, q->value.i, param);
}

namespace {

const char* mx_string_to_quantity(mldn_struct* c, const char* s, quantity_value* q, uint16_t t) {
    return string_to_quantity(c, s, q, t);
}
const char* mx_int_to_quantity(mldn_struct* c, int32_t n, quantity_value* q, uint16_t t) {
    return int_to_quantity(c, n, q, t);
}
const char* mx_float_to_quantity(mldn_struct* c, double n, quantity_value* q, uint16_t t) {
    return float_to_quantity(c, n, q, t);
}
int32_t mx_quantity_to_int(mldn_struct* c, const quantity_value* q, int32_t p) { return quantity_to_int(c, q, p); }
double mx_quantity_to_float(mldn_struct* c, const quantity_value* q, int32_t p) { return quantity_to_float(c, q, p); }

}  // namespace

// The caller owns the record and releases it with destroy_quantity.
quantity_module* new_quantity(mldn_struct* c) {
    auto* m = static_cast<quantity_module*>(safe_malloc(c, sizeof(quantity_module)));
    *m = quantity_module{};
    m->string_to_quantity = mx_string_to_quantity;
    m->int_to_quantity = mx_int_to_quantity;
    m->float_to_quantity = mx_float_to_quantity;
    m->quantity_to_int = mx_quantity_to_int;
    m->quantity_to_float = mx_quantity_to_float;
    return m;
}

void destroy_quantity(mldn_struct*, quantity_module* m) { std::free(m); }
