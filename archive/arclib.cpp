#include "archive/arclib.h"

#include <cstdlib>

zip_module* new_zip() { return static_cast<zip_module*>(std::calloc(1, sizeof(zip_module))); }
void destroy_zip(zip_module* m) { std::free(m); }
explode_module* new_explode() { return static_cast<explode_module*>(std::calloc(1, sizeof(explode_module))); }
void destroy_explode(explode_module* m) { std::free(m); }
unlzh_module* new_unlzh() { return static_cast<unlzh_module*>(std::calloc(1, sizeof(unlzh_module))); }
void destroy_unlzh(unlzh_module* m) { std::free(m); }
arc_module* new_arc() { return static_cast<arc_module*>(std::calloc(1, sizeof(arc_module))); }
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

void destroy_arclib(arclib_module* a) {
    destroy_arc(a->arc);
    destroy_url(a->url);
    destroy_unlzh(a->unlzh);
    destroy_explode(a->explode);
    destroy_zip(a->zip);
    std::free(a);
}
