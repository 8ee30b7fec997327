// Import slots on Windows: the module's import directory, each descriptor's names (the
// original first thunks) beside its import address table. Imports by ordinal have no name and
// are left out.
#include "host/Interpose.h"

#include <windows.h>

#include <cstdint>

namespace fxhost {

// Finds where a loaded module keeps the addresses of the functions it imports, and lets a caller
// read or replace them. ModuleImports turns an address inside the module into its base, walks the
// mapped import directory and appends a slot for each named import. The slots point into the live
// table, so SlotTarget reads the current target and WriteSlot changes where later calls through
// that slot go. They are usable only while the module stays loaded.
bool ModuleImports(const void* address, std::vector<ImportSlot>* slots, std::string* error) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module) ||
        !module) {
        if (error) *error = "the loader does not know the module";
        return false;
    }
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // No import directory is a success that adds no slots.
    if (dir.VirtualAddress == 0) return true;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
        const DWORD namesAt = d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk;
        auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + namesAt);
        auto* table = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        // Both tables run in parallel, so a skipped ordinal must still advance both pointers.
        for (; names->u1.AddressOfData; ++names, ++table) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            slots->push_back({reinterpret_cast<const char*>(byName->Name),
                              reinterpret_cast<void**>(&table->u1.Function), false});
        }
    }
    return true;
}

bool LibraryImports(const char*, std::vector<ImportSlot>*) { return false; }

void* SlotTarget(const ImportSlot& s) { return *s.slot; }

bool CalledFromModule(const void*) { return true; }

// The slot's page may be read-only, so it is opened for the store and then given back its former
// protection. On failure the slot keeps its value.
bool WriteSlot(void** slot, void* value) {
    DWORD old = 0;
    if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old)) return false;
    *slot = value;
    VirtualProtect(slot, sizeof(void*), old, &old);
    return true;
}

void* ExecutableMemory(std::size_t bytes) {
    return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
}

}  // namespace fxhost
