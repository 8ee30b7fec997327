// Import slots on Linux: the module's dynamic section, found through the loader's link map, and
// its RELA and JMPREL relocations of the GLOB_DAT and JUMP_SLOT kinds, each naming the symbol
// its GOT entry is bound to.
#include "host/Interpose.h"

#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace fxhost {

namespace {

void Collect(ElfW(Addr) base, const ElfW(Dyn) * dynamic, std::vector<ImportSlot>* slots) {
    // glibc relocates the dynamic section's addresses in place; other loaders leave them
    // relative to the module's base.
    auto at = [base](ElfW(Addr) a) { return a < base ? a + base : a; };
    const ElfW(Sym)* symbols = nullptr;
    const char* strings = nullptr;
    const ElfW(Rela)* tables[2] = {nullptr, nullptr};
    std::size_t sizes[2] = {0, 0};
    for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
            case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym)*>(at(d->d_un.d_ptr)); break;
            case DT_STRTAB: strings = reinterpret_cast<const char*>(at(d->d_un.d_ptr)); break;
            case DT_RELA: tables[0] = reinterpret_cast<const ElfW(Rela)*>(at(d->d_un.d_ptr)); break;
            case DT_RELASZ: sizes[0] = d->d_un.d_val; break;
            case DT_JMPREL: tables[1] = reinterpret_cast<const ElfW(Rela)*>(at(d->d_un.d_ptr)); break;
            case DT_PLTRELSZ: sizes[1] = d->d_un.d_val; break;
            default: break;
        }
    }
    if (!symbols || !strings) return;
    for (int t = 0; t < 2; ++t) {
        if (!tables[t]) continue;
        for (std::size_t i = 0; i < sizes[t] / sizeof(ElfW(Rela)); ++i) {
            const ElfW(Rela)& r = tables[t][i];
            const auto type = ELF64_R_TYPE(r.r_info);
            if (type != R_X86_64_GLOB_DAT && type != R_X86_64_JUMP_SLOT) continue;
            const ElfW(Sym)& sym = symbols[ELF64_R_SYM(r.r_info)];
            if (sym.st_name == 0) continue;
            slots->push_back({strings + sym.st_name, reinterpret_cast<void**>(base + r.r_offset),
                              ELF64_ST_TYPE(sym.st_info) == STT_OBJECT});
        }
    }
}

struct Search {
    const char* name;
    std::vector<ImportSlot>* slots;
    bool found;
};

int Visit(dl_phdr_info* info, std::size_t, void* data) {
    auto* s = static_cast<Search*>(data);
    if (!info->dlpi_name || !std::strstr(info->dlpi_name, s->name)) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_DYNAMIC) {
            Collect(info->dlpi_addr,
                    reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr), s->slots);
            s->found = true;
            return 1;
        }
    return 0;
}

}  // namespace

bool ModuleImports(const void* address, std::vector<ImportSlot>* slots, std::string* error) {
    Dl_info info;
    link_map* map = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map || !map->l_ld) {
        if (error) *error = "the loader does not know the module";
        return false;
    }
    Collect(map->l_addr, map->l_ld, slots);
    return true;
}

bool LibraryImports(const char* name, std::vector<ImportSlot>* slots) {
    Search s{name, slots, false};
    dl_iterate_phdr(&Visit, &s);
    return s.found;
}

void* SlotTarget(const ImportSlot& s) {
    void* target = *s.slot;
    // A slot not bound yet points back into its own module, at the stub that binds it.
    Dl_info slotInfo, targetInfo;
    if (!s.variable && dladdr(s.slot, &slotInfo) && dladdr(target, &targetInfo) &&
        slotInfo.dli_fbase == targetInfo.dli_fbase) {
        if (void* bound = dlsym(RTLD_DEFAULT, s.name.c_str())) target = bound;
    }
    return target;
}

namespace {
// The runtimes that allocate on behalf of their callers, by file name.
bool IsRuntime(const char* file) {
    for (const char* lib : {"libstdc++", "libc.so", "libgcc_s", "libm.so", "ld-linux", "libasan", "libubsan", "libtsan"})
        if (file && std::strstr(file, lib)) return true;
    return false;
}
}  // namespace

bool CalledFromModule(const void* moduleAddress) {
    static const void* self = [] {
        Dl_info info;
        void* frames[1];
        backtrace(frames, 1);  // the unwinder loads on its first use; not inside a watched call
        return dladdr(reinterpret_cast<void*>(&CalledFromModule), &info) ? info.dli_fbase : nullptr;
    }();
    Dl_info module;
    if (!dladdr(moduleAddress, &module)) return false;
    void* frames[24];
    const int n = backtrace(frames, 24);
    for (int i = 1; i < n; ++i) {
        Dl_info info;
        if (!dladdr(frames[i], &info)) return false;  // code of no module: a driver's compiled code
        if (info.dli_fbase == module.dli_fbase) return true;
        if (info.dli_fbase == self || IsRuntime(info.dli_fname)) continue;
        return false;
    }
    return false;
}

bool WriteSlot(void** slot, void* value) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(slot) & ~(page - 1);
    if (mprotect(reinterpret_cast<void*>(start), page, PROT_READ | PROT_WRITE) != 0) return false;
    *slot = value;
    return true;
}

void* ExecutableMemory(std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

}  // namespace fxhost
