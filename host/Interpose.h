// The slots through which one loaded module calls other modules: the GOT entries of an ELF
// library (functions bound at PLT calls and addresses taken, and variables such as a shared GL
// loader's function pointers), the import address table of a PE one. Writing a slot redirects
// that module's calls only, so a host can watch what a plugin calls (its GL calls, its heap
// allocations) without touching its own calls or the driver's. Executable memory for the small
// stubs such a watch puts in between comes from here too. The operating-system calls live in
// InterposePosix.cpp and InterposeWin32.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fxhost {

struct ImportSlot {
    std::string name;  // the symbol, without a version
    void** slot;       // where the module reads the address it calls (or the variable's address)
    bool variable;     // the slot holds the address of a variable, not of a function
};

// The slots of the loaded module that holds `address` (its entry point, say). False with the
// reason when the module cannot be read.
bool ModuleImports(const void* address, std::vector<ImportSlot>* slots, std::string* error);
// The slots of the loaded library whose file name contains `name`; false when none is loaded
// (and always on Windows, where plugins carry their C++ runtime).
bool LibraryImports(const char* name, std::vector<ImportSlot>* slots);
// What a function slot calls: the function itself, also while the slot still points at a lazy
// binding stub (which would rebind the slot on its first call).
void* SlotTarget(const ImportSlot& s);
// Whether the code that called into the current function, past the C and C++ runtimes (whose
// own calls to allocate, say, are made for whoever called them) and the host program itself,
// lies in the module holding `moduleAddress`. Lets a watch that sits in a shared runtime's slots
// tell the plugin's calls from the driver's. Windows: true, as plugins carry their own runtime
// there, so a slot of the plugin's already tells.
bool CalledFromModule(const void* moduleAddress);
// Writes a slot, making its page writable first; false when the system refuses.
bool WriteSlot(void** slot, void* value);
// Memory that can be written and executed, never freed; nullptr when the system refuses.
void* ExecutableMemory(std::size_t bytes);

}  // namespace fxhost
