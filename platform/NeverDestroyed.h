// Process-wide state that outlives the module's static destructors: built on first use in static
// storage and never destroyed, so a host that releases instances from its own exit handlers still
// finds it. Whatever it owns on the heap is its owner's to give back.
#pragma once

#include <new>

namespace platform {

template <typename T>
T& NeverDestroyed() {
    alignas(T) static unsigned char storage[sizeof(T)];
    static T* object = new (storage) T();  // thread-safe one-time construction
    return *object;
}

}  // namespace platform
