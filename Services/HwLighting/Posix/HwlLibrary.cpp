#include "Services/HwLighting/HwlLibrary.h"

#include <dlfcn.h>

#include "Core/Platform/Log.h"

void* HwlLibraryOpen(const char* name) {
    if (!name || !*name)
        return nullptr;
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        LogWrite(LOG_ERROR, "Lighting library '%s' not loaded: %s", name, why ? why : "");
    }
    return library;
}

void* HwlLibrarySymbol(void* library, const char* symbol) {
    return dlsym(library, symbol);
}

void HwlLibraryClose(void* library) {
    dlclose(library);
}
