// Host records arrive as pointers the host chose: nothing promises they are aligned for their
// members. They are therefore copied out (and results copied in) byte-wise, never read or
// written through a typed pointer, so a record at any address is handled without undefined
// behaviour.
#pragma once

#include <cstddef>
#include <cstring>

namespace ffgl {

// A copy of the record at `address`; false (and *out untouched) for a null address.
template <typename T>
bool ReadRecord(const void* address, T* out) {
    if (!address) return false;
    std::memcpy(out, address, sizeof(T));
    return true;
}

// Writes one member of the record at `address`, at its offset in the record's layout.
template <typename T>
void WriteMember(void* address, std::size_t offset, const T& value) {
    std::memcpy(static_cast<char*>(address) + offset, &value, sizeof(T));
}

}  // namespace ffgl
