/*
 * Looks resources up by name, first in the tables added at run time, then in the built-in one. The
 * list of added tables is shared under a mutex; a result points into its table and is not copied.
 */
#include "resources/embedded_resources.h"

#include <mutex>
#include <vector>

namespace {

struct ExtraTables {
    std::mutex mutex;
    std::vector<const EmbeddedResource*> tables;
};

ExtraTables& Extra() {
    // Made at the first call, so a table can be added even from another file's static initialiser.
    static ExtraTables extra;
    return extra;
}

bool FindIn(const EmbeddedResource* table, const std::string& name, const unsigned char*& data,
            size_t& size) {
    for (const EmbeddedResource* e = table; e->name; ++e) {
        if (name == e->name) {
            data = e->data;
            size = e->size;
            return true;
        }
    }
    return false;
}

} // namespace

bool FindEmbeddedResource(const std::string& name, const unsigned char*& data, size_t& size) {
    data = nullptr;
    size = 0;
    {
        ExtraTables& extra = Extra();
        std::lock_guard<std::mutex> lock(extra.mutex);
        for (auto it = extra.tables.rbegin(); it != extra.tables.rend(); ++it)
            if (FindIn(*it, name, data, size))
                return true;
    }
    return FindIn(kBuiltinResources, name, data, size);
}

void AddEmbeddedResources(const EmbeddedResource* table) {
    if (!table)
        return;
    ExtraTables& extra = Extra();
    std::lock_guard<std::mutex> lock(extra.mutex);
    extra.tables.push_back(table);
}
