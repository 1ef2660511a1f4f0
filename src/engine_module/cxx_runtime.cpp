// What the engine's module may ask of the system's libraries on Linux: like
// the core's module (src/module/cxx_runtime.cpp, linked in here too), only
// the symbol versions of glibc 2.17 and of the oldest libstdc++ builds. The
// compiler and the headers of a newer toolchain reach for five newer ones;
// each is defined here instead, local to the module like every symbol but
// its entry point.
#include <new>

#if defined(__GLIBCXX__) && defined(__linux__)
namespace std {
// Called by the allocator when a count of elements does not fit in a size_t
// (GLIBCXX_3.4.29). Every entry point of the engine catches std::bad_alloc,
// the base of the exception it would otherwise throw.
[[noreturn, gnu::weak]] void __throw_bad_array_new_length() { throw std::bad_alloc(); }
// Called by string_view::substr for a position past the end (GLIBCXX_3.4.20).
// The decision takes substrings only at positions within the text, so this
// never runs; were it to, the caller's handler turns it into MemoryError
// rather than the process ending.
[[noreturn, gnu::weak]] void __throw_out_of_range_fmt(const char*, ...) { throw std::bad_alloc(); }
}  // namespace std
#endif

#if defined(__GLIBC__) && defined(__linux__)
extern "C" {
// libstdc++'s reference counts ask glibc (2.32 and later) whether the process
// has only one thread, to skip the atomic instructions. Zero here: they are
// always atomic, which is right whatever the answer.
[[gnu::weak]] char __libc_single_threaded = 0;
}

#if defined(__x86_64__)
// glibc 2.29 gave exp and log new symbol versions (the same functions without
// the old error-reporting wrappers); the engine's calls go to the versions
// that every glibc since 2.2.5 has.
extern "C" double sable_exp_glibc_2_2_5(double) noexcept;
__asm__(".symver sable_exp_glibc_2_2_5, exp@GLIBC_2.2.5");
extern "C" [[gnu::weak]] double exp(double x) noexcept { return sable_exp_glibc_2_2_5(x); }
extern "C" double sable_log_glibc_2_2_5(double) noexcept;
__asm__(".symver sable_log_glibc_2_2_5, log@GLIBC_2.2.5");
extern "C" [[gnu::weak]] double log(double x) noexcept { return sable_log_glibc_2_2_5(x); }
#endif
#endif
