#pragma once
// ONDRIX_SANITIZED is defined where the programs are built with the address
// or the thread sanitizer (GCC says so by a macro, Clang by a feature): their
// shadow memory and guard bytes make what a program holds say nothing of
// what the program itself asks for.

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define ONDRIX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ONDRIX_SANITIZED 1
#endif
#endif
