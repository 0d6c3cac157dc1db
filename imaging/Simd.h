#pragma once
// Marks a hot loop function to be compiled twice, for AVX2 and for the baseline processor;
// the loader picks the version the processor can run.

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define KX_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KX_VECTOR_CLONES
#endif
