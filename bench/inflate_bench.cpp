// Inflate throughput: decodes a gzip file through the program's own gzip
// stream (open_file on a ".gz" name, as songs and patches are read) and
// through the bare inflater, and prints MB/s of output for the best of a
// few runs.
//
//   melodune_inflate_bench file.gz [runs]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/arclib.h"
#include "core/common.h"
#include "app/context.h"
#include "core/url.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct mem_src {
    const std::vector<char>* data;
    size_t pos;
};

long mem_read(mldn_struct*, char* buf, long n, void* user) {
    auto* m = static_cast<mem_src*>(user);
    size_t k = std::min(static_cast<size_t>(n), m->data->size() - m->pos);
    std::memcpy(buf, m->data->data() + m->pos, k);
    m->pos += k;
    return static_cast<long>(k);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s file.gz [runs]\n", argv[0]);
        return 2;
    }
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    mldn_base_init();
    mldn_struct* c = new_mldn_struct();
    url_add_module(c, &URL_module_file);

    // The raw deflate data behind the gzip header, held in memory.
    FILE* f = std::fopen(argv[1], "rb");
    if (f == nullptr) return 1;
    std::vector<char> gz;
    char tmp[65536];
    size_t k;
    while ((k = std::fread(tmp, 1, sizeof tmp, f)) > 0) gz.insert(gz.end(), tmp, tmp + k);
    std::fclose(f);
    int hdr = 0;
    if (parse_gzip_header_bytes(c, gz.data(), static_cast<long>(gz.size()), &hdr) != 4) return 1;
    std::vector<char> raw(gz.begin() + hdr, gz.end());

    std::vector<char> out(1 << 16);
    double best_raw = 1e30, best_file = 1e30;
    long total = 0;
    for (int r = 0; r < runs; r++) {
        mem_src src{&raw, 0};
        double t0 = now();
        inflate_handler* h = open_inflate_handler(c, mem_read, &src);
        long n, sum = 0;
        while ((n = zip_inflate(c, h, out.data(), static_cast<long>(out.size()))) > 0) sum += n;
        close_inflate_handler(c, h);
        double t1 = now();
        best_raw = std::min(best_raw, t1 - t0);
        total = sum;

        t0 = now();
        tf_handle* tf = open_file(c, argv[1], 1, 1);
        if (tf == nullptr) return 1;
        sum = 0;
        while ((n = tf_read(c, out.data(), 1, static_cast<int32_t>(out.size()), tf)) > 0) sum += n;
        close_file(c, tf);
        t1 = now();
        best_file = std::min(best_file, t1 - t0);
        if (sum != total) std::fprintf(stderr, "the two paths disagree: %ld and %ld bytes\n", sum, total);
    }
    std::printf("output %ld bytes\n", total);
    std::printf("inflate from memory: %.3f s, %.1f MB/s\n", best_raw, total / best_raw / 1e6);
    std::printf("open_file on the .gz: %.3f s, %.1f MB/s\n", best_file, total / best_file / 1e6);
    destroy_mldn_struct(c);
    return 0;
}
