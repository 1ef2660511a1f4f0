// The module links libstdc++ dynamically, and a wheel for the Linux systems
// people run may use only what the oldest of their libstdc++ builds export:
// the base symbol versions GLIBCXX_3.4 and CXXABI_1.3. Of the newer ones the
// compiler calls, sized delete is turned off (-fno-sized-deallocation) and the
// one below is defined here, local to the module like every symbol but its
// entry point.
#include <new>

#if defined(__GLIBCXX__) && defined(__linux__)
// Called by `new T[n]` when n elements do not fit in a size_t. Every
// handler in this module catches std::bad_alloc, the base of the
// std::bad_array_new_length it would otherwise throw. Weak, so that a build
// that links libstdc++ statically takes the library's own without a clash.
extern "C" [[noreturn, gnu::weak]] void __cxa_throw_bad_array_new_length() {
    throw std::bad_alloc();
}
#endif
