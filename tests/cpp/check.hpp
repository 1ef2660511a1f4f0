// Minimal assertion helpers for the C++ kernel tests (no test framework).
#pragma once

#include <cstdio>
#include <cstdlib>

namespace sable::test {
// Keeps a single failure count for the whole program, which the check macros raise and report()
// turns into an exit status. A failed check prints to stderr and execution goes on, so one run can
// show several faults. The count is a plain int, so checks belong on one thread, and report() must
// follow the last of them.
inline int failures = 0;
}

// The do/while (0) makes the macro one statement, so it can stand unbraced before an else.
#define CHECK(cond)                                                                    \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            std::fprintf(stderr, "%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #cond); \
            ++::sable::test::failures;                                                 \
        }                                                                              \
    } while (0)

// The message arguments are evaluated on failure only, so they must have no needed side effects.
#define CHECK_MSG(cond, ...)                                                           \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            std::fprintf(stderr, "%s:%d: CHECK failed: %s: ", __FILE__, __LINE__, #cond); \
            std::fprintf(stderr, __VA_ARGS__);                                         \
            std::fputc('\n', stderr);                                                  \
            ++::sable::test::failures;                                                 \
        }                                                                              \
    } while (0)

// Each test executable ends main() with: return sable::test::report("name");
namespace sable::test {
inline int report(const char* name) {
    if (failures) {
        std::fprintf(stderr, "%s: %d check(s) failed\n", name, failures);
        return 1;
    }
    std::printf("%s: all checks passed\n", name);
    return 0;
}
}  // namespace sable::test
