#pragma once
// QL_AVX2_CLONES before a function builds it twice, for AVX2 and for the baseline, the loader
// picking the one the processor runs (contraction is off, so both give the same bits). ifunc
// resolvers run while a library is relocated, before the thread sanitizer's runtime starts and,
// in clang's fuzzing builds, before the library's own instrumentation is set up; clang also refuses
// 32-byte vectors passed between differently targeted functions. Those builds use one variant.
#if defined(__SANITIZE_THREAD__) || defined(__clang__)
#define QL_AVX2_CLONES
#else
#define QL_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif
