// The program's own resources (the Python kernel and helper scripts, the application
// icon): the files of src/resources built into the executable as byte arrays, named by
// their file names without the extension in upper case. Read-only, valid for the life of
// the process; any thread.
#pragma once

#include <cstddef>
#include <string>

struct EmbeddedResource {
    const char* name;
    const unsigned char* data;
    size_t size;
};

// The built-in table (generated), ended by an entry whose name is null.
extern const EmbeddedResource kBuiltinResources[];

// Finds a resource by its exact name. Tables added with AddEmbeddedResources are searched
// first, newest first.
bool FindEmbeddedResource(const std::string& name, const unsigned char*& data, size_t& size);

// Adds a table of resources (ended by a null name) that outlives every lookup: for
// programs that carry resources of their own beside the built-in ones, such as tests that
// stand in scripts of their own.
void AddEmbeddedResources(const EmbeddedResource* table);
