/*
 * Gathers strings in a linked list whose nodes live in the table's own pool, then flattens the
 * list into one pointer array over one text block. A table must be initialised before the first
 * put. Flattening copies the texts and empties the table, so the result outlives the pool and the
 * table can be filled again.
 */
#include "core/strtab.h"

#include <cstdlib>
#include <cstring>

#include "core/common.h"

void init_string_table(mldn_struct*, string_table* stab) { std::memset(stab, 0, sizeof(*stab)); }

string_table_node* put_string_table(mldn_struct* c, string_table* stab, const char* str, int len) {
    if (len < 0) len = 0;
    auto* p = static_cast<string_table_node*>(
        new_segment(c, &stab->pool, sizeof(string_table_node) + static_cast<size_t>(len)));
    p->next = nullptr;
    // With a null str the node is linked with its text unset; the caller must write a terminated
    // text before make_string_array measures it.
    if (str != nullptr) {
        std::memcpy(p->string, str, static_cast<size_t>(len));
        p->string[len] = '\0';
    }
    if (stab->head == nullptr) {
        stab->head = stab->tail = p;
        stab->nstring = 1;
    } else {
        stab->tail = stab->tail->next = p;
        stab->nstring++;
    }
    return p;
}

void delete_string_table(mldn_struct* c, string_table* stab) {
    // The pool goes back first, since the clearing that follows wipes its list.
    reuse_mblock(c, &stab->pool);
    init_string_table(c, stab);
}

char** make_string_array(mldn_struct* c, string_table* stab) {
    if (stab->nstring == 0) return nullptr;
    size_t count = stab->nstring;
    // The pointer array may legitimately pass the 8 MiB cap of safe_malloc
    // for very large tables, so it takes the large-allocation path.
    auto** table = static_cast<char**>(safe_large_malloc(c, (count + 1) * sizeof(char*)));
    size_t total = 0;
    for (string_table_node* p = stab->head; p != nullptr; p = p->next) total += std::strlen(p->string) + 1;
    char* u = static_cast<char*>(safe_large_malloc(c, total));
    size_t i = 0;
    for (string_table_node* p = stab->head; p != nullptr; p = p->next, i++) {
        size_t len = std::strlen(p->string) + 1;
        table[i] = u;
        std::memcpy(u, p->string, len);
        u += len;
    }
    table[i] = nullptr;
    delete_string_table(c, stab);
    return table;
}

strtab_module* new_strtab() {
    auto* m = static_cast<strtab_module*>(std::calloc(1, sizeof(strtab_module)));
    m->init_string_table = init_string_table;
    m->put_string_table = put_string_table;
    m->delete_string_table = delete_string_table;
    m->make_string_array = make_string_array;
    return m;
}

void destroy_strtab(strtab_module* m) { std::free(m); }
