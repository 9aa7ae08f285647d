// Period scales (Amiga periods scaled by the C-4 rate, the linear and the
// logarithmic scales), period/frequency conversion, the C-4-rate-to-finetune
// search of linear-period loaders, and the order list and effect conversion
// that the S3M and IT loaders share. Notes are counted in half semitones.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "tracker/mloader.h"

// Turns notes with a fine offset into periods, and periods into playback rates, on a scale the
// module's flags select. The period functions split a note into octave (24 steps) and remainder,
// look up one octave and shift for the rest; getfrequency goes on from there. speed_to_finetune
// runs the linear path backwards by trial and leaves its note in lc->noteindex, which AllocLinear
// has to size beforehand. S3MIT_CreateOrders compacts the order list and fills lc->poslookup, and
// S3MIT_ProcessCmd reads that map to turn jump targets into positions while it translates pattern
// commands.
const uint16_t finetune[16] = {8363, 8413, 8463, 8529, 8581, 8651, 8723, 8757,
                               7895, 7941, 7985, 8046, 8107, 8169, 8232, 8280};

// One octave at two entries per semitone. Lower octaves of the scale come from these values by
// right shifts, so the order and the count of 24 must match the note % 24 split.
const uint16_t oldperiods[24] = {27392, 26624, 25856, 25120, 24384, 23680, 23008, 22336,
                                 21696, 21088, 20480, 19904, 19328, 18784, 18240, 17728,
                                 17216, 16736, 16256, 15808, 15360, 14912, 14496, 14080};

// Eight entries per semitone, 96 per octave, and eight more past the octave. getlogperiod reads
// entry i + 1 as well, so its index has to stay at 102 or below.
const uint16_t logtab[104] = {
    29024, 28800, 28608, 28384, 28192, 28000, 27776, 27584, 27392, 27200, 27008, 26816, 26624, 26432, 26240,
    26048, 25856, 25664, 25472, 25312, 25120, 24928, 24768, 24576, 24384, 24224, 24064, 23872, 23712, 23552,
    23360, 23200, 23040, 22880, 22688, 22528, 22368, 22208, 22048, 21888, 21696, 21600, 21440, 21280, 21120,
    20960, 20832, 20672, 20480, 20352, 20224, 20096, 19936, 19808, 19648, 19520, 19328, 19232, 19104, 18944,
    18816, 18688, 18560, 18400, 18240, 18144, 18016, 17888, 17760, 17632, 17504, 17376, 17216, 17120, 17024,
    16896, 16768, 16640, 16512, 16416, 16256, 16160, 16064, 15936, 15808, 15712, 15584, 15488, 15360, 15264,
    15168, 15040, 14944, 14816, 14720, 14624, 14496, 14400, 14304, 14176, 14080, 13984, 13888, 13792};

// Entry i is floor(535232 x 2^(-i/768)).
const uint32_t lintab[768] = {
    535232, 534749, 534266, 533784, 533303, 532822, 532341, 531861, 531381, 530902, 530423, 529944,
    529466, 528988, 528511, 528034, 527558, 527082, 526607, 526131, 525657, 525183, 524709, 524236,
    523763, 523290, 522818, 522346, 521875, 521404, 520934, 520464, 519994, 519525, 519057, 518588,
    518121, 517653, 517186, 516720, 516253, 515788, 515322, 514858, 514393, 513929, 513465, 513002,
    512539, 512077, 511615, 511154, 510692, 510232, 509771, 509312, 508852, 508393, 507934, 507476,
    507018, 506561, 506104, 505647, 505191, 504735, 504280, 503825, 503371, 502917, 502463, 502010,
    501557, 501104, 500652, 500201, 499749, 499298, 498848, 498398, 497948, 497499, 497050, 496602,
    496154, 495706, 495259, 494812, 494366, 493920, 493474, 493029, 492585, 492140, 491696, 491253,
    490809, 490367, 489924, 489482, 489041, 488600, 488159, 487718, 487278, 486839, 486400, 485961,
    485522, 485084, 484647, 484210, 483773, 483336, 482900, 482465, 482029, 481595, 481160, 480726,
    480292, 479859, 479426, 478994, 478562, 478130, 477699, 477268, 476837, 476407, 475977, 475548,
    475119, 474690, 474262, 473834, 473407, 472979, 472553, 472126, 471701, 471275, 470850, 470425,
    470001, 469577, 469153, 468730, 468307, 467884, 467462, 467041, 466619, 466198, 465778, 465358,
    464938, 464518, 464099, 463681, 463262, 462844, 462427, 462010, 461593, 461177, 460760, 460345,
    459930, 459515, 459100, 458686, 458272, 457859, 457446, 457033, 456621, 456209, 455797, 455386,
    454975, 454565, 454155, 453745, 453336, 452927, 452518, 452110, 451702, 451294, 450887, 450481,
    450074, 449668, 449262, 448857, 448452, 448048, 447644, 447240, 446836, 446433, 446030, 445628,
    445226, 444824, 444423, 444022, 443622, 443221, 442821, 442422, 442023, 441624, 441226, 440828,
    440430, 440033, 439636, 439239, 438843, 438447, 438051, 437656, 437261, 436867, 436473, 436079,
    435686, 435293, 434900, 434508, 434116, 433724, 433333, 432942, 432551, 432161, 431771, 431382,
    430992, 430604, 430215, 429827, 429439, 429052, 428665, 428278, 427892, 427506, 427120, 426735,
    426350, 425965, 425581, 425197, 424813, 424430, 424047, 423665, 423283, 422901, 422519, 422138,
    421757, 421377, 420997, 420617, 420237, 419858, 419479, 419101, 418723, 418345, 417968, 417591,
    417214, 416838, 416462, 416086, 415711, 415336, 414961, 414586, 414212, 413839, 413465, 413092,
    412720, 412347, 411975, 411604, 411232, 410862, 410491, 410121, 409751, 409381, 409012, 408643,
    408274, 407906, 407538, 407170, 406803, 406436, 406069, 405703, 405337, 404971, 404606, 404241,
    403876, 403512, 403148, 402784, 402421, 402058, 401695, 401333, 400970, 400609, 400247, 399886,
    399525, 399165, 398805, 398445, 398086, 397727, 397368, 397009, 396651, 396293, 395936, 395579,
    395222, 394865, 394509, 394153, 393798, 393442, 393087, 392733, 392378, 392024, 391671, 391317,
    390964, 390612, 390259, 389907, 389556, 389204, 388853, 388502, 388152, 387802, 387452, 387102,
    386753, 386404, 386056, 385707, 385359, 385012, 384664, 384317, 383971, 383624, 383278, 382932,
    382587, 382242, 381897, 381552, 381208, 380864, 380521, 380177, 379834, 379492, 379149, 378807,
    378466, 378124, 377783, 377442, 377102, 376762, 376422, 376082, 375743, 375404, 375065, 374727,
    374389, 374051, 373714, 373377, 373040, 372703, 372367, 372031, 371695, 371360, 371025, 370690,
    370356, 370022, 369688, 369355, 369021, 368688, 368356, 368023, 367691, 367360, 367028, 366697,
    366366, 366036, 365706, 365376, 365046, 364717, 364388, 364059, 363731, 363403, 363075, 362747,
    362420, 362093, 361766, 361440, 361114, 360788, 360463, 360137, 359813, 359488, 359164, 358840,
    358516, 358193, 357869, 357547, 357224, 356902, 356580, 356258, 355937, 355616, 355295, 354974,
    354654, 354334, 354014, 353695, 353376, 353057, 352739, 352420, 352103, 351785, 351468, 351150,
    350834, 350517, 350201, 349885, 349569, 349254, 348939, 348624, 348310, 347995, 347682, 347368,
    347055, 346741, 346429, 346116, 345804, 345492, 345180, 344869, 344558, 344247, 343936, 343626,
    343316, 343006, 342697, 342388, 342079, 341770, 341462, 341154, 340846, 340539, 340231, 339924,
    339618, 339311, 339005, 338700, 338394, 338089, 337784, 337479, 337175, 336870, 336566, 336263,
    335959, 335656, 335354, 335051, 334749, 334447, 334145, 333844, 333542, 333242, 332941, 332641,
    332341, 332041, 331741, 331442, 331143, 330844, 330546, 330247, 329950, 329652, 329355, 329057,
    328761, 328464, 328168, 327872, 327576, 327280, 326985, 326690, 326395, 326101, 325807, 325513,
    325219, 324926, 324633, 324340, 324047, 323755, 323463, 323171, 322879, 322588, 322297, 322006,
    321716, 321426, 321136, 320846, 320557, 320267, 319978, 319690, 319401, 319113, 318825, 318538,
    318250, 317963, 317676, 317390, 317103, 316817, 316532, 316246, 315961, 315676, 315391, 315106,
    314822, 314538, 314254, 313971, 313688, 313405, 313122, 312839, 312557, 312275, 311994, 311712,
    311431, 311150, 310869, 310589, 310309, 310029, 309749, 309470, 309190, 308911, 308633, 308354,
    308076, 307798, 307521, 307243, 306966, 306689, 306412, 306136, 305860, 305584, 305308, 305033,
    304758, 304483, 304208, 303934, 303659, 303385, 303112, 302838, 302565, 302292, 302019, 301747,
    301475, 301203, 300931, 300660, 300388, 300117, 299847, 299576, 299306, 299036, 298766, 298497,
    298227, 297958, 297689, 297421, 297153, 296884, 296617, 296349, 296082, 295815, 295548, 295281,
    295015, 294749, 294483, 294217, 293952, 293686, 293421, 293157, 292892, 292628, 292364, 292100,
    291837, 291574, 291311, 291048, 290785, 290523, 290261, 289999, 289737, 289476, 289215, 288954,
    288693, 288433, 288173, 287913, 287653, 287393, 287134, 286875, 286616, 286358, 286099, 285841,
    285583, 285326, 285068, 284811, 284554, 284298, 284041, 283785, 283529, 283273, 283017, 282762,
    282507, 282252, 281998, 281743, 281489, 281235, 280981, 280728, 280475, 280222, 279969, 279716,
    279464, 279212, 278960, 278708, 278457, 278206, 277955, 277704, 277453, 277203, 276953, 276703,
    276453, 276204, 275955, 275706, 275457, 275209, 274960, 274712, 274465, 274217, 273970, 273722,
    273476, 273229, 272982, 272736, 272490, 272244, 271999, 271753, 271508, 271263, 271018, 270774,
    270530, 270286, 270042, 269798, 269555, 269312, 269069, 268826, 268583, 268341, 268099, 267857,
};

// Straight line through (pa, va) and (pb, vb), truncated toward zero. The early return also keeps
// pa == pb from dividing by zero. Example: p = 8 between 0 and 16, with values 29024 and 28800,
// gives 29024 + 8 * -224 / 16 = 28912.
int16_t Interpolate(int16_t p, int16_t pa, int16_t pb, int16_t va, int16_t vb) {
    if (pa == pb || p == pa) return va;
    return static_cast<int16_t>(va + (static_cast<int32_t>(p) - pa) * (static_cast<int32_t>(vb) - va) /
                                         (static_cast<int32_t>(pb) - pa));
}

// An octave is 768 period units, as in lintab: 32 per half semitone, and one per two fine steps.
// Note 98 with fine 0 gives 7744 - 3136 = 4608. Note 242 reaches 0, and anything higher wraps
// around in 16 bits.
uint16_t getlinearperiod(mldn_struct*, uint16_t note, uint32_t fine) {
    // A negative fine value cast to unsigned still works, because only the low 16 bits of the
    // result are kept: for -1, fine / 2 ends in 0xFFFF, and subtracting that raises the period by
    // 1. speed_to_finetune depends on this.
    return static_cast<uint16_t>(7744u - 32u * note - fine / 2);
}

uint16_t getlogperiod(mldn_struct*, uint16_t note, uint32_t fine) {
    unsigned n = note % 24u, o = note / 24u;
    // Four entries per half semitone, and 16 fine steps per entry, so 64 fine steps equal one note
    // step.
    unsigned i = 4 * n + fine / 16;
    // The table spans one octave and a semitone; a fine step beyond its end
    // is the same step an octave lower in the table, an octave higher.
    while (i >= 103) {
        // 96 entries are one octave. Note 23 with fine 240 starts at 92 + 15 = 107 and becomes
        // entry 11 with one more octave of shift.
        i -= 96;
        o++;
    }
    // Each entry is 16 fine steps: the rest of the finetune lies between
    // this entry and the next.
    int16_t fp = static_cast<int16_t>(fine % 16);
    uint16_t p1 = logtab[i], p2 = logtab[i + 1];
    int32_t v = Interpolate(fp, 0, 16, static_cast<int16_t>(p1), static_cast<int16_t>(p2));
    // A shift by 32 or more is undefined in C++, and the period would be 0 by then anyway.
    return o >= 32 ? 0 : static_cast<uint16_t>(v >> o);
}

// Scales the table period by 8363 / speed, multiplying before dividing to keep precision; the
// largest product, 27392 * 8363 = 229079296, fits in 32 bits. Note 96 at speed 8363: 229079296 >>
// 4 = 14317456, and divided by 8363 that is 1712.
uint16_t getoldperiod(mldn_struct*, uint16_t note, uint32_t speed) {
    // Keeps the division below from dividing by zero; a zero rate gets a fixed nonzero period.
    if (speed == 0) return 4242;
    unsigned n = note % 24u, o = note / 24u;
    if (o >= 32) return 0;
    return static_cast<uint16_t>(((uint32_t{oldperiods[n]} * 8363u) >> o) / speed);
}

// On the linear scale the remainder picks the table entry and each whole 768 halves the rate:
// period 4608 is 6 * 768, so 535232 >> 6 = 8363. On the other scale the rate is inversely
// proportional to the period, and 1712 gives 8363 too.
uint32_t getfrequency(mldn_struct*, uint16_t flags, uint32_t period) {
    if (flags & modf_linear) {
        uint32_t shift = period / 768;
        return shift >= 32 ? 0 : lintab[period % 768] >> shift;
    }
    // Period 0 is treated like period 1 to avoid dividing by zero.
    return period != 0 ? 14317456u / period : 14317456u;
}

// Goes through the rate: a linear period becomes the Amiga period that plays at the same
// frequency, so 4608 gives 8363 and then 1712. Very long linear periods shift the rate down to 0,
// and the result is then 0 instead of a division by zero.
uint32_t getAmigaPeriod(mldn_struct* c, uint16_t flags, uint32_t period) {
    if (!(flags & modf_linear)) return period;
    uint32_t f = getfrequency(c, flags, period);
    return f != 0 ? 14317456u / f : 0;
}

// Reads the low four bits of n as a signed value from -8 to 7, each step an eighth of a semitone.
// For n = 8 the step is -8, and 8363 * 2^(-1/12) truncates to 7893.
uint32_t finetune_step_rate(unsigned n) {
    const int step = static_cast<int>(n & 15) < 8 ? static_cast<int>(n & 15) : static_cast<int>(n & 15) - 16;
    return static_cast<uint32_t>(8363.0 * std::exp2(step / 96.0));
}

// Closed form of getAmigaPeriod for linear periods, without its two truncations. The factor is
// 26.75, so period 4608 gives 26.75 * 64 = 1712.
double linear_amiga_period(uint32_t period) {
    return 14317456.0 / lintab[0] * std::exp2(period / 768.0);
}

// Same formula as getoldperiod but keeps the fraction: note 96 at speed 8000 gives 1789.682 where
// that one returns 1789. A zero speed gives 0 here, not 4242.
double unrounded_old_period(uint16_t note, uint32_t speed) {
    const unsigned n = note % 24u, o = note / 24u;
    if (speed == 0 || o >= 32) return 0;
    return std::ldexp(static_cast<double>(oldperiods[n]) * 8363.0, -static_cast<int>(o)) / speed;
}

// Finds the semitone nearest to half the given rate, then steps the finetune until the rate is
// reached or passed. Returns the finetune and stores the note, less 48, for the sample. The
// periods tried are linear ones, so lc->module.flags must have modf_linear set, or getfrequency
// would read them on the other scale.
int speed_to_finetune(mldn_struct* c, ml_load_context* lc, uint32_t speed, int sample) {
    int ctmp = 0, tmp, note = 1, ft = 0;
    uint16_t flags = lc->module.flags;
    speed >>= 1;
    // Note 121 is the top of the linear scale (period 0): no search runs
    // beyond it, nor more than 256 fine steps either way.
    while ((tmp = static_cast<int>(getfrequency(c, flags, getlinearperiod(c, static_cast<uint16_t>(note << 1), 0)))) <
               static_cast<int>(speed) &&
           note < 121) {
        // After the loop, tmp is the rate at note and ctmp the rate one semitone below, the two
        // candidates to start from.
        ctmp = tmp;
        note++;
    }
    if (tmp != static_cast<int>(speed)) {
        // Starts from the closer semitone; a tie goes to the lower one. Speed 8800 halves to 4400,
        // between 4181 (note 37) and 4430 (note 38): 30 is less than 219, so it steps down from
        // note 38 and ends at finetune -15.
        if ((tmp - static_cast<int>(speed)) < (static_cast<int>(speed) - ctmp)) {
            for (int steps = 0; steps < 256 && tmp > static_cast<int>(speed); steps++)
                tmp = static_cast<int>(getfrequency(
                    c, flags, getlinearperiod(c, static_cast<uint16_t>(note << 1), static_cast<uint32_t>(--ft))));
        } else {
            // Speed 8500 halves to 4250, which is 69 above note 37 but 180 below note 38. Stepping
            // up from note 37 reads 4249 at finetune 37 and 4253 at 38, so 38 is returned and -11
            // stored.
            note--;
            tmp = ctmp;  // the note below, fine 0
            for (int steps = 0; steps < 256 && tmp < static_cast<int>(speed); steps++)
                tmp = static_cast<int>(getfrequency(
                    c, flags, getlinearperiod(c, static_cast<uint16_t>(note << 1), static_cast<uint32_t>(++ft))));
        }
    }
    // With no table, or an index outside it, the note is dropped and only the finetune reaches the
    // caller.
    if (lc->noteindex != nullptr && sample >= 0 && sample < lc->noteindexcount) lc->noteindex[sample] = note - 48;
    return ft;
}

// Only ever grows the table, to one entry per sample, so notes already stored survive a later
// call.
int* AllocLinear(mldn_struct* c, ml_load_context* lc) {
    if (lc->module.sample_count > lc->noteindexcount) {
        lc->noteindex = static_cast<int*>(safe_realloc(c, lc->noteindex, lc->module.sample_count * sizeof(int)));
        // Memory gained by a realloc is not cleared, so the new entries are zeroed here, starting
        // after the old ones.
        for (int i = lc->noteindexcount; i < lc->module.sample_count; i++) lc->noteindex[i] = 0;
        lc->noteindexcount = lc->module.sample_count;
    }
    return lc->noteindex;
}

// Clearing the pointer and the count together lets AllocLinear start afresh and makes
// speed_to_finetune skip its store.
void FreeLinear(mldn_struct*, ml_load_context* lc) {
    std::free(lc->noteindex);
    lc->noteindex = nullptr;
    lc->noteindexcount = 0;
}

// Copies the original orders without the entries 254 and 255 and records in poslookup where each
// one landed. Orders 5, 254, 7, 255 give positions 5, 7 and a count of 2, with lookups 0, 1, 1.
// lc->module.positions needs room for poslookupcnt entries.
void S3MIT_CreateOrders(mldn_struct*, ml_load_context* lc, int extra_orders) {
    lc->module.position_count = 0;
    if (lc->module.positions != nullptr) std::memset(lc->module.positions, 0, lc->poslookupcnt * sizeof(uint16_t));
    // 0xFF marks an order as having no position; S3MIT_ProcessCmd tests its top bit.
    std::memset(lc->poslookup, 0xFF, sizeof lc->poslookup);
    if (lc->module.positions == nullptr || lc->origpositions == nullptr) return;
    for (int t = 0; t < lc->poslookupcnt; t++) {
        int order = lc->origpositions[t];
        // extra_orders is how many 255 entries are passed over before one ends the list: 0 stops
        // at the first, 1 at the second.
        if (order == 255 && !extra_orders--) break;
        lc->module.positions[lc->module.position_count] = static_cast<uint16_t>(order);
        lc->poslookup[t] = static_cast<uint8_t>(lc->module.position_count);
        // Orders 254 and 255 do not advance the count, so the next order overwrites them and their
        // lookup points at the order that follows.
        if (order < 254) lc->module.position_count++;
    }
}

// Bit 0 of flags selects the S3M reading of commands whose meaning differs between the two
// formats. Unknown commands write nothing.
void S3MIT_ProcessCmd(mldn_struct* c, ml_load_context* lc, uint8_t command, uint8_t value, uint8_t flags) {
    const bool s3m = flags & 1;
    const uint8_t hi = value >> 4, lo = value & 0xF;
    switch (command) {
        case 1: UniEffect(c, lc, op_s3m_speed, value); break;
        case 2:
            if (value >= lc->poslookupcnt) break;
            // A target without a position may lie behind the first end marker, so the list is
            // rebuilt past one marker. A target that is itself a marker does not cause this, and
            // if the order still has no position, no jump is written.
            if ((lc->poslookup[value] & 0x80) && lc->origpositions != nullptr && lc->origpositions[value] != 255)
                S3MIT_CreateOrders(c, lc, 1);
            if (!(lc->poslookup[value] & 0x80)) UniPTEffect(c, lc, 0xB, lc->poslookup[value]);
            break;
        // With flags exactly 1 the row is packed decimal: 0x12 means row 12. Otherwise the byte is
        // passed unchanged, as 18.
        case 3: UniPTEffect(c, lc, 0xD, flags == 1 ? static_cast<uint8_t>(hi * 10 + lo) : value); break;
        case 4: UniEffect(c, lc, op_s3m_volslide, value); break;
        case 5: UniEffect(c, lc, op_s3m_porta_down, value); break;
        case 6: UniEffect(c, lc, op_s3m_porta_up, value); break;
        case 7: UniEffect(c, lc, op_it_porta, value); break;
        case 8:
            if (s3m)
                UniPTEffect(c, lc, 4, value);
            else
                UniEffect(c, lc, op_it_vibrato, value);
            break;
        case 9: UniEffect(c, lc, s3m ? op_s3m_tremor : op_it_tremor, value); break;
        case 10: UniPTEffect(c, lc, 0, value); break;
        // One command becomes two effects: the vibrato gets parameter 0 and the value goes to the
        // volume slide alone. Command 12 does the same with the tone slide.
        case 11:
            if (s3m)
                UniPTEffect(c, lc, 4, 0);
            else
                UniEffect(c, lc, op_it_vibrato, 0);
            UniEffect(c, lc, op_s3m_volslide, value);
            break;
        case 12:
            if (s3m)
                UniPTEffect(c, lc, 3, 0);
            else
                UniEffect(c, lc, op_it_porta, 0);
            UniEffect(c, lc, op_s3m_volslide, value);
            break;
        case 13: UniEffect(c, lc, op_it_channel_volume, value); break;
        case 14: UniEffect(c, lc, op_it_channel_volslide, value); break;
        case 15: UniPTEffect(c, lc, 9, value); break;
        case 16: UniEffect(c, lc, op_it_channel_panslide, value); break;
        case 17:
            // Outside S3M a nonzero value with a zero low digit, such as 0x40, is replaced by 1.
            UniEffect(c, lc, op_s3m_retrig, (!s3m && value != 0 && lo == 0) ? 1 : value);
            break;
        case 18: UniEffect(c, lc, op_s3m_tremolo, value); break;
        case 19:
            // Values from 0xF0 choose a filter macro by their low digit rather than play an
            // effect. The choice rewrites the first 128 filter settings, which command 26 reads,
            // so commands must be converted in playing order. Choosing the active macro again
            // changes nothing.
            if (value < 0xF0) {
                UniEffect(c, lc, op_it_special, value);
            } else if (lc->filters && lo != lc->activemacro) {
                lc->activemacro = lo;
                for (int i = 0; i < 0x80; i++) lc->filtersettings[i].filter = lc->filtermacros[lo];
            }
            break;
        case 20:
            // Values below 0x20 are tempo slides outside S3M and are ignored for S3M.
            if (value >= 0x20)
                UniEffect(c, lc, op_s3m_tempo, value);
            else if (!s3m)
                UniEffect(c, lc, op_it_tempo_slide, value);
            break;
        case 21: UniEffect(c, lc, s3m ? op_s3m_fine_vibrato : op_it_fine_vibrato, value); break;
        case 22: UniEffect(c, lc, op_xm_global_volume, value); break;
        case 23: UniEffect(c, lc, op_it_global_volslide, value); break;
        case 24:
            // S3M panning runs to 0x80 and is doubled: 0x40 becomes 0x80. Doubling 0x80 would
            // overflow the byte to 0, hence 0xFF. Larger values become a special effect instead of
            // a pan position.
            if (!s3m)
                UniPTEffect(c, lc, 8, value);
            else if (value > 0x80)
                UniEffect(c, lc, op_it_special, 0x91);
            else
                UniPTEffect(c, lc, 8, value == 0x80 ? 0xFF : static_cast<uint8_t>(value << 1));
            break;
        case 25: UniEffect(c, lc, op_it_panbrello, value); break;
        case 26:
            // The opcode is followed by exactly two operand bytes, so all three are written or
            // none. An entry whose filter is 0 writes nothing.
            if (lc->filtersettings[value].filter) {
                UniWriteByte(c, lc, op_it_filter);
                UniWriteByte(c, lc, lc->filtersettings[value].filter);
                UniWriteByte(c, lc, lc->filtersettings[value].inf);
            }
            break;
        default: break;
    }
}
