// Faults for a program run under LD_PRELOAD in the tests, each switched on by the
// environment of that run:
//   MX_FAULT_NEW_FROM=N   every operator new of N bytes or more throws std::bad_alloc
//                         (the nothrow forms return null), as on a machine without the memory
//   MX_FAULT_THREADS=1    pthread_create fails with EAGAIN, as at the process limit
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <new>

namespace {

std::size_t NewLimit() {
    static const std::size_t limit = [] {
        const char* v = std::getenv("MX_FAULT_NEW_FROM");
        return v && *v ? static_cast<std::size_t>(std::strtoull(v, nullptr, 10)) : ~std::size_t{0};
    }();
    return limit;
}

void* Allocate(std::size_t n) {
    if (n >= NewLimit()) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return Allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return Allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    if (const char* v = std::getenv("MX_FAULT_THREADS"); v && *v && *v != '0') return EAGAIN;
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    return real(thread, attr, start, arg);
}
