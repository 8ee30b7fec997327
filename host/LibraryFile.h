// A look at a library file's own headers before the system loader maps it. The loader trusts the
// headers: a file cut short (a copy or a download that stopped) is mapped past its end and the
// first touch of a missing page kills the process (SIGBUS) before any of its code runs, so a host
// would report a crash where the truth is "this is no library". Reads ELF and PE files on every
// platform; knows nothing about FFGL.
#pragma once

#include <string>

namespace fxhost {

// False with a one-line reason when the file is an ELF or PE library whose headers, segments or
// sections reach past the end of the file, or a PE library for another processor. True for
// anything else, files it cannot read included: those are the loader's to refuse.
bool InspectLibraryFile(const std::string& utf8Path, std::string* problem);

}  // namespace fxhost
