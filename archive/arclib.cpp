#include "archive/arclib.h"

#include <cstdlib>

zip_module* new_zip() { return static_cast<zip_module*>(std::calloc(1, sizeof(zip_module))); }
void destroy_zip(zip_module* m) { std::free(m); }
explode_module* new_explode() { return static_cast<explode_module*>(std::calloc(1, sizeof(explode_module))); }
void destroy_explode(explode_module* m) { std::free(m); }
unlzh_module* new_unlzh() { return static_cast<unlzh_module*>(std::calloc(1, sizeof(unlzh_module))); }
void destroy_unlzh(unlzh_module* m) { std::free(m); }

arc_module* new_arc() {
    auto* m = static_cast<arc_module*>(std::calloc(1, sizeof(arc_module)));
    m->reserved = 0;
    m->expand_archive_names = expand_archive_names;
    m->url_arc_open = url_arc_open;
    m->free_archive_files = free_archive_files;
    m->skip_gzip_header = skip_gzip_header;
    m->parse_gzip_header_bytes = parse_gzip_header_bytes;
    m->get_archive_type = get_archive_type;
    m->arc_compress = arc_compress;
    m->arc_decompress = arc_decompress;
    m->arc_case_wildmat = arc_case_wildmat;
    m->arc_wildmat = arc_wildmat;
    m->arc_error_handler = nullptr;
    return m;
}
void destroy_arc(arc_module* m) { std::free(m); }

arclib_module* new_arclib() {
    auto* a = static_cast<arclib_module*>(std::calloc(1, sizeof(arclib_module)));
    a->zip = new_zip();
    a->explode = new_explode();
    a->unlzh = new_unlzh();
    a->url = new_url();
    a->arc = new_arc();
    return a;
}

// Destroyed in the order they were built.
void destroy_arclib(arclib_module* a) {
    destroy_zip(a->zip);
    destroy_explode(a->explode);
    destroy_unlzh(a->unlzh);
    destroy_url(a->url);
    destroy_arc(a->arc);
    std::free(a);
}
