// The loader list and the load of one module: the first loader that
// recognises the stream fills the working record, the library checks it,
// queues and reads the sample data and hands back a copy.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/url.h"
#include "tracker/mloader.h"

namespace {

const module_loader* const loader_order[] = {&load_xm,  &load_s3m, &load_mod, &load_it,  &load_669, &load_amf,
                                       &load_dsm, &load_far, &load_gdm, &load_imf, &load_med, &load_mtm,
                                       &load_okt, &load_stm, &load_stx, &load_ult, &load_uni, &load_m15};

const char* const error_texts[] = {
    "No error",
    "Could not open requested file",
    "Out of memory",
    "Dynamic linking failed",
    "Out of memory to load sample",
    "Out of sample handles to load sample",
    "Sample format not recognized",
    "Failure loading module pattern",
    "Failure loading module track",
    "Failure loading module header",
    "Failure loading sampleinfo",
    "Module format not recognized",
    "Module sample format not recognized",
    "Synthsounds not supported in MED files",
    "Compressed sample is invalid",
    "module is cut short: header incomplete",
    "module is cut short: patterns missing",
    "module is cut short: instruments missing",
    "module is cut short: sample headers missing",
    "module is cut short: sample data missing",
};

// The cut-short code for a part, and how the part is named in a message.
struct part_name {
    int error;
    const char* format;  // index, count
};
part_name name_of(ml_part part) {
    switch (part) {
        case mlpart_header: return {mlerr_cut_header, nullptr};
        case mlpart_pattern: return {mlerr_cut_pattern, "pattern %u of %u missing"};
        case mlpart_track: return {mlerr_cut_pattern, "track %u of %u missing"};
        case mlpart_instrument: return {mlerr_cut_instrument, "instrument %u of %u missing"};
        case mlpart_sample_info: return {mlerr_cut_sample_info, "header of sample %u of %u missing"};
        case mlpart_sample_data: return {mlerr_cut_sample_data, "data of sample %u of %u missing"};
        default: return {mlerr_none, nullptr};
    }
}

// The part that a loader's own code for a failure names.
ml_part part_of_error(int error) {
    switch (error) {
        case mlerr_pattern: return mlpart_pattern;
        case mlerr_track: return mlpart_track;
        case mlerr_sample_info: return mlpart_sample_info;
        case mlerr_none:
        case mlerr_header:
        case mlerr_unknown_format: return mlpart_header;
        default: return mlpart_none;
    }
}

bool same_kind(ml_part a, ml_part b) {
    auto kind = [](ml_part p) {
        return p == mlpart_track ? mlpart_pattern : p == mlpart_instrument ? mlpart_sample_info : p;
    };
    return kind(a) == kind(b);
}

// A loader that failed after the data ended failed because the module is
// cut short: its code becomes the cut-short code of the part it was
// reading, or of the part its own code names when that is another.
// Running out of memory and what the data say of themselves (synthetic
// MED sounds, a broken compressed sample, an unknown sample format) keep
// their own codes.
void note_cut_short(ml_load_context* lc) {
    if (!lc->data_ended) return;
    const ml_part from_error = part_of_error(lc->error);
    if (from_error == mlpart_none) return;
    // The loaders' general codes name no part: the one being read is it.
    const bool says_nothing = lc->error == mlerr_none || lc->error == mlerr_unknown_format || lc->error == mlerr_header;
    if (lc->part == mlpart_none || !(says_nothing || same_kind(lc->part, from_error))) {
        lc->part = from_error;
        lc->part_index = lc->part_count = 0;
    }
    lc->error = name_of(lc->part).error;
}

void rewind_reader(mldn_struct* c, ml_load_context* lc) { ml_seek(c, lc, 0, SEEK_SET); }

// The first loader whose test accepts the stream, or none. The tests may
// look past the end of a short file: what they met says nothing of the
// module.
const module_loader* find_loader(mldn_struct* c, ml_load_context* lc) {
    for (const module_loader* l : loader_order) {
        rewind_reader(c, lc);
        if (l->Test != nullptr && l->Test(c, lc)) {
            lc->data_ended = false;
            return l;
        }
    }
    return nullptr;
}

// A stream that cannot seek is recorded so that the loaders can: the
// recording holds no more than a module may take (ML_MAX_STREAM_BYTES),
// whatever its header claims, while this load runs.
struct stream_limit {
    mldn_struct* c;
    url_stream* stream;
    stream_limit(mldn_struct* c_, url_stream* s) : c(c_), stream(s) { url_cache_limit(c, stream, ML_MAX_STREAM_BYTES); }
    ~stream_limit() { url_cache_limit(c, stream, -1); }
    stream_limit(const stream_limit&) = delete;
    stream_limit& operator=(const stream_limit&) = delete;
};

void clamp_envelope(uni_envelope& e) {
    if (e.point_count > ENVELOPE_POINTS) e.point_count = ENVELOPE_POINTS;
    // An envelope needs two points to run between.
    if (e.point_count < 2) {
        e.flags &= static_cast<uint8_t>(~envf_on);
        if (e.point_count == 0) e.point_count = 1;
    }
    uint8_t last = static_cast<uint8_t>(e.point_count - 1);
    for (uint8_t* idx : {&e.sustain_begin, &e.sustain_end, &e.loop_begin, &e.loop_end})
        if (*idx > last) *idx = last;
    if (e.sustain_begin > e.sustain_end) e.sustain_begin = e.sustain_end;
    if (e.loop_begin > e.loop_end) e.loop_begin = e.loop_end;
}

}  // namespace

const char* ML_strerror(mldn_struct*, int code) {
    if (code < 0 || code >= static_cast<int>(sizeof error_texts / sizeof error_texts[0])) return "Invalid error code";
    return error_texts[code];
}

char* ML_InfoLoader(mldn_struct* c) {
    std::string all;
    for (const module_loader* l : loader_order) {
        if (!all.empty()) all += '\n';
        all += l->version;
    }
    char* s = static_cast<char*>(safe_malloc(c, all.size() + 1));
    std::memcpy(s, all.c_str(), all.size() + 1);
    return s;
}

int ML_Test(mldn_struct* c, url_stream* stream) {
    ml_load_context lc{};
    lc.reader = stream;
    return find_loader(c, &lc) != nullptr;
}

char* ML_LoadTitle(mldn_struct* c, url_stream* stream, int* error) {
    ml_load_context lc{};
    lc.reader = stream;
    const module_loader* l = find_loader(c, &lc);
    char* title = nullptr;
    if (l == nullptr)
        lc.error = mlerr_unknown_format;
    else if (l->LoadTitle != nullptr)
        title = l->LoadTitle(c, &lc);
    ML_FreeLoadContext(c, &lc);
    if (error != nullptr) *error = lc.error;
    return title;
}

namespace {

// Frees everything the module record points to.
void free_module_parts(uni_module* m) {
    std::free(m->song_name);
    std::free(m->comment);
    std::free(m->type_name);
    std::free(m->positions);
    std::free(m->patterns);
    std::free(m->pattern_rows);
    if (m->tracks != nullptr)
        for (uint16_t t = 0; t < m->track_count; t++) std::free(m->tracks[t]);
    std::free(m->tracks);
    if (m->instruments != nullptr)
        for (uint16_t i = 0; i < m->instrument_count; i++) std::free(m->instruments[i].instrument_name);
    std::free(m->instruments);
    // Names and data of empty samples go too: a loader may have named a
    // sample that holds nothing.
    if (m->samples != nullptr)
        for (uint16_t s = 0; s < m->sample_count; s++) {
            std::free(m->samples[s].data);
            std::free(m->samples[s].sample_name);
        }
    std::free(m->samples);
    *m = uni_module{};
}

}  // namespace

void ML_Free(mldn_struct*, uni_module* m) {
    if (m == nullptr) return;
    free_module_parts(m);
    std::free(m);
}

void ML_FreeLoadContext(mldn_struct* c, ml_load_context* lc) {
    free_module_parts(&lc->module);
    FreeSampleList(c, lc);
    UniCleanup(c, lc);
    FreeLinear(c, lc);
    std::free(lc->origpositions);
    lc->origpositions = nullptr;
    std::free(lc->loader);
    lc->loader = nullptr;
}

int ML_CheckModule(mldn_struct*, uni_module* m, int* error) {
    // The player keeps per-channel panning and volume for 64 channels.
    if (m->channel_count == 0 || m->channel_count > UF_MAXCHAN) {
        if (error != nullptr) *error = mlerr_header;
        return 0;
    }
    if ((m->position_count != 0 && m->positions == nullptr) || (m->sample_count != 0 && m->samples == nullptr) ||
        ((m->flags & modf_instruments) && (m->instrument_count == 0 || m->instruments == nullptr)) || (m->track_count != 0 && m->tracks == nullptr) ||
        (m->pattern_count != 0 && (m->patterns == nullptr || m->pattern_rows == nullptr))) {
        if (error != nullptr) *error = mlerr_header;
        return 0;
    }
    // A position naming a pattern the file does not have plays the empty
    // pattern that AllocPatterns puts after the last one.
    for (uint16_t p = 0; p < m->position_count; p++)
        if (m->positions[p] != 255 && m->positions[p] >= m->pattern_count) m->positions[p] = m->pattern_count;
    if (m->pattern_count == 0)
        for (uint16_t p = 0; p < m->position_count; p++) m->positions[p] = 255;
    for (uint16_t s = 0; s < m->sample_count; s++) {
        uni_sample& sm = m->samples[s];
        if (sm.loop_end > sm.length) sm.loop_end = sm.length;
        if (sm.loop_start > sm.loop_end) sm.loop_start = sm.loop_end;
        if (sm.sustain_end > sm.length) sm.sustain_end = sm.length;
        if (sm.sustain_start > sm.sustain_end) sm.sustain_start = sm.sustain_end;
    }
    for (uint16_t i = 0; m->instruments != nullptr && i < m->instrument_count; i++) {
        uni_instrument& in = m->instruments[i];
        clamp_envelope(in.volume_envelope);
        clamp_envelope(in.panning_envelope);
        clamp_envelope(in.pitch_envelope);
        if (in.pitch_pan_center >= INSTRUMENT_NOTES) in.pitch_pan_center = INSTRUMENT_NOTES - 1;
    }
    return 1;
}

int ML_LoadSamples(mldn_struct* c, ml_load_context* lc) {
    for (uint16_t s = 0; s < lc->module.sample_count; s++)
        if (lc->module.samples[s].length != 0) SL_RegisterSample(c, lc, &lc->module.samples[s]);
    return 1;
}

namespace {

// The module of a fresh context, or none with lc->error set.
uni_module* load_module(mldn_struct* c, ml_load_context* lc, int max_channels, int extra_orders) {
    const module_loader* l = find_loader(c, lc);
    if (l == nullptr) {
        lc->error = mlerr_unknown_format;
        return nullptr;
    }
    if (!UniInit(c, lc)) return nullptr;

    uni_module& filled = lc->module;
    filled.initial_volume = 128;
    filled.mix_volume = MIX_VOLUME_PC;
    for (int t = 0; t < UF_MAXCHAN; t++) {
        filled.channel_panning[t] = ((t + 1) & 2) ? 255 : 0;
        filled.channel_volume[t] = 64;
    }

    int ok = l->Init != nullptr ? l->Init(c, lc) : 1;
    if (ok) {
        rewind_reader(c, lc);
        ok = l->Load(c, lc, extra_orders);
    }
    if (l->Cleanup != nullptr) l->Cleanup(c, lc);
    UniCleanup(c, lc);
    if (ok) ok = ML_CheckModule(c, &filled, &lc->error);
    if (!ok) {
        note_cut_short(lc);
        if (lc->error == mlerr_none) lc->error = mlerr_unknown_format;
        return nullptr;
    }

    ML_LoadSamples(c, lc);
    auto* m = static_cast<uni_module*>(ml_malloc(c, lc, sizeof(uni_module)));
    if (m == nullptr) return nullptr;
    *m = filled;
    // The copy owns everything now.
    filled = uni_module{};

    if (max_channels > 0) {
        int limit = max_channels;
        if (!(m->flags & modf_nna) && m->channel_count < limit)
            limit = m->channel_count;
        else if (m->voice_count != 0 && m->voice_count < limit)
            limit = m->voice_count;
        if (limit < m->channel_count) m->flags |= modf_nna;
    }

    if (SL_LoadSamples(c, lc)) {
        if (lc->error == mlerr_none) lc->error = mlerr_sample_memory;
        ML_Free(c, m);
        return nullptr;
    }
    return m;
}

}  // namespace

uni_module* ML_LoadReported(mldn_struct* c, url_stream* stream, int max_channels, int extra_orders,
                            ml_load_report* report) {
    ml_load_context lc{};
    lc.reader = stream;
    uni_module* m;
    {
        stream_limit limit(c, stream);
        m = load_module(c, &lc, max_channels, extra_orders);
    }
    if (m == nullptr) {
        // The stream is where it was; what the loader left half-made goes
        // with the context.
        rewind_reader(c, &lc);
    }
    ML_FreeLoadContext(c, &lc);
    if (report != nullptr) {
        *report = ml_load_report{};
        report->error = lc.error;
        report->samples_cut = m != nullptr && lc.samples_cut;
        report->samples_limited = m != nullptr && lc.samples_limited;
        if (m == nullptr && name_of(lc.part).error == lc.error) {
            report->part = lc.part;
            report->index = lc.part_index;
            report->count = lc.part_count;
        }
    }
    return m;
}

uni_module* ML_Load(mldn_struct* c, url_stream* stream, int max_channels, int extra_orders, int* error) {
    ml_load_report report;
    uni_module* m = ML_LoadReported(c, stream, max_channels, extra_orders, &report);
    if (error != nullptr) *error = report.error;
    return m;
}

std::string ML_ReportText(mldn_struct* c, const ml_load_report& report) {
    const part_name n = name_of(report.part);
    if (n.error == mlerr_none || n.error != report.error || n.format == nullptr || report.index == 0 ||
        report.count == 0 || report.index > report.count)
        return ML_strerror(c, report.error);
    char detail[80];
    std::snprintf(detail, sizeof detail, n.format, report.index, report.count);
    return std::string("module is cut short: ") + detail;
}
