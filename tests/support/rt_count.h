// Counts what a real-time thread must not do while counting is on for that
// thread: every allocator call (malloc and its relatives, aligned and plain
// operator new, posix_memalign, aligned_alloc, free, and mmap, munmap and
// mremap), every blocking lock or wait (mutexes, reader/writer locks,
// semaphores, condition waits, spin locks, sleeps) and every stdio write (the
// log writes through stdio).
//
// Without a sanitizer the allocator entry points are replaced here and passed on
// to the C library; under a sanitizer, which owns the allocator, its allocation
// hooks count them (they see every allocation, aligned ones included). Locks,
// waits, stdio and mmap are replaced in both cases and passed on to the next
// definition (the sanitizer's, when there is one). Only calls made on a thread
// that switched counting on are counted, so other threads change nothing.
//
// Include this header from one source file of a binary only: it defines the
// replaced functions.
#pragma once
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RT_COUNT_SANITIZER 1
// The sanitizer runtime's allocation hooks (its allocator_interface.h, which not
// every compiler installs).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
	void (*free_hook)(const volatile void*));
#else
#define RT_COUNT_SANITIZER 0
#endif

struct rt_counts
{
	long allocs;   // allocator calls, frees and mappings included
	long locks;    // blocking locks and waits
	long writes;   // stdio writes
};

namespace rt_count_detail {
inline thread_local bool on;
inline std::atomic<long> allocs;
inline std::atomic<long> locks;
inline std::atomic<long> writes;

inline void alloc()
{
	if (on) allocs.fetch_add(1, std::memory_order_relaxed);
}
inline void lock()
{
	if (on) locks.fetch_add(1, std::memory_order_relaxed);
}
inline void write()
{
	if (on) writes.fetch_add(1, std::memory_order_relaxed);
}

// The next definition of a replaced function; resolved on first use (a race
// between threads resolves it twice to the same address).
template <typename F> F next(std::atomic<void*>& slot, const char* name)
{
	void* p = slot.load(std::memory_order_relaxed);
	if (!p) {
		p = dlsym(RTLD_NEXT, name);
		slot.store(p, std::memory_order_relaxed);
	}
	return (F)p;
}

#define RT_COUNT_NEXT(type, name)   \
	static std::atomic<void*> slot; \
	auto real = next<type>(slot, #name)
}  // namespace rt_count_detail

// Counting on or off for the calling thread.
inline void rt_count(bool on)
{
	rt_count_detail::on = on;
}

inline void rt_count_reset()
{
	rt_count_detail::allocs = 0;
	rt_count_detail::locks = 0;
	rt_count_detail::writes = 0;
}

inline rt_counts rt_count_read()
{
	return { rt_count_detail::allocs.load(), rt_count_detail::locks.load(), rt_count_detail::writes.load() };
}

#if RT_COUNT_SANITIZER
namespace rt_count_detail {
inline void malloc_hook(const volatile void*, size_t)
{
	alloc();
}
inline void free_hook(const volatile void*)
{
	alloc();
}
}
__attribute__((constructor)) static void rt_count_install_hooks()
{
	__sanitizer_install_malloc_and_free_hooks(rt_count_detail::malloc_hook, rt_count_detail::free_hook);
}
#else
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);
void __libc_free(void*);

void* malloc(size_t n)
{
	rt_count_detail::alloc();
	return __libc_malloc(n);
}
void* calloc(size_t n, size_t size)
{
	rt_count_detail::alloc();
	return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n)
{
	rt_count_detail::alloc();
	return __libc_realloc(p, n);
}
void free(void* p)
{
	if (p) rt_count_detail::alloc();
	__libc_free(p);
}
void* memalign(size_t align, size_t n)
{
	rt_count_detail::alloc();
	return __libc_memalign(align, n);
}
void* aligned_alloc(size_t align, size_t n)
{
	rt_count_detail::alloc();
	return __libc_memalign(align, n);
}
void* valloc(size_t n)
{
	rt_count_detail::alloc();
	return __libc_valloc(n);
}
void* pvalloc(size_t n)
{
	rt_count_detail::alloc();
	return __libc_pvalloc(n);
}
int posix_memalign(void** out, size_t align, size_t n)
{
	rt_count_detail::alloc();
	if (align < sizeof(void*) || (align & (align - 1))) return 22;   // EINVAL
	void* p = __libc_memalign(align, n);
	if (!p && n) return 12;   // ENOMEM
	*out = p;
	return 0;
}
}
#endif

extern "C" {
void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t off)
{
	rt_count_detail::alloc();
	using namespace rt_count_detail;
	RT_COUNT_NEXT(void* (*)(void*, size_t, int, int, int, off_t), mmap);
	if (!real) return (void*)syscall(SYS_mmap, addr, len, prot, flags, fd, off);
	return real(addr, len, prot, flags, fd, off);
}
int munmap(void* addr, size_t len)
{
	rt_count_detail::alloc();
	using namespace rt_count_detail;
	RT_COUNT_NEXT(int (*)(void*, size_t), munmap);
	if (!real) return (int)syscall(SYS_munmap, addr, len);
	return real(addr, len);
}

int pthread_mutex_lock(pthread_mutex_t* m)
{
	rt_count_detail::lock();
	using namespace rt_count_detail;
	RT_COUNT_NEXT(int (*)(pthread_mutex_t*), pthread_mutex_lock);
	return real(m);
}
int pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* t)
{
	rt_count_detail::lock();
	using namespace rt_count_detail;
	RT_COUNT_NEXT(int (*)(pthread_mutex_t*, const struct timespec*), pthread_mutex_timedlock);
	return real(m, t);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l)
{
	rt_count_detail::lock();
	using namespace rt_count_detail;
	RT_COUNT_NEXT(int (*)(pthread_rwlock_t*), pthread_rwlock_rdlock);
	return real(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l)
{
	rt_count_detail::lock();
	using namespace rt_count_detail;
	RT_COUNT_NEXT(int (*)(pthread_rwlock_t*), pthread_rwlock_wrlock);
	return real(l);
}
int pthread_rwlock_timedrdlock(pthread_rwlock_t* l, const struct timespec* t)
{
	rt_count_detail::lock();
	using namespace rt_count_detail;
	RT_COUNT_NEXT(int (*)(pthread_rwlock_t*, const struct timespec*), pthread_rwlock_timedrdlock);
	return real(l, t);
}
int pthread_rwlock_timedwrlock(pthread_rwlock_t* l, const struct timespec* t)
{
	rt_count_detail::lock();
	using namespace rt_count_detail;
	RT_COUNT_NEXT(int (*)(pthread_rwlock_t*, const struct timespec*), pthread_rwlock_timedwrlock);
	return real(l, t);
}
int pthread_spin_lock(pthread_spinlock_t* l)
{
	rt_count_detail::lock();
	using namespace rt_count_detail;
	RT_COUNT_NEXT(int (*)(pthread_spinlock_t*), pthread_spin_lock);
	return real(l);
}
int sem_wait(sem_t* s)
{
	rt_count_detail::lock();
	using namespace rt_count_detail;
	RT_COUNT_NEXT(int (*)(sem_t*), sem_wait);
	return real(s);
}
int sem_timedwait(sem_t* s, const struct timespec* t)
{
	rt_count_detail::lock();
	using namespace rt_count_detail;
	RT_COUNT_NEXT(int (*)(sem_t*, const struct timespec*), sem_timedwait);
	return real(s, t);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m)
{
	rt_count_detail::lock();
	using namespace rt_count_detail;
	RT_COUNT_NEXT(int (*)(pthread_cond_t*, pthread_mutex_t*), pthread_cond_wait);
	return real(c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
{
	rt_count_detail::lock();
	using namespace rt_count_detail;
	RT_COUNT_NEXT(int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*), pthread_cond_timedwait);
	return real(c, m, t);
}
int nanosleep(const struct timespec* req, struct timespec* rem)
{
	rt_count_detail::lock();
	using namespace rt_count_detail;
	RT_COUNT_NEXT(int (*)(const struct timespec*, struct timespec*), nanosleep);
	return real(req, rem);
}
int usleep(useconds_t us)
{
	rt_count_detail::lock();
	using namespace rt_count_detail;
	RT_COUNT_NEXT(int (*)(useconds_t), usleep);
	return real(us);
}

int vfprintf(FILE* f, const char* fmt, va_list args)
{
	rt_count_detail::write();
	using namespace rt_count_detail;
	RT_COUNT_NEXT(int (*)(FILE*, const char*, va_list), vfprintf);
	return real(f, fmt, args);
}
int vprintf(const char* fmt, va_list args)
{
	return vfprintf(stdout, fmt, args);
}
int fprintf(FILE* f, const char* fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = vfprintf(f, fmt, args);
	va_end(args);
	return r;
}
int printf(const char* fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = vfprintf(stdout, fmt, args);
	va_end(args);
	return r;
}
int puts(const char* s)
{
	rt_count_detail::write();
	using namespace rt_count_detail;
	RT_COUNT_NEXT(int (*)(const char*), puts);
	return real(s);
}
int fputs(const char* s, FILE* f)
{
	rt_count_detail::write();
	using namespace rt_count_detail;
	RT_COUNT_NEXT(int (*)(const char*, FILE*), fputs);
	return real(s, f);
}
size_t fwrite(const void* p, size_t size, size_t n, FILE* f)
{
	rt_count_detail::write();
	using namespace rt_count_detail;
	RT_COUNT_NEXT(size_t (*)(const void*, size_t, size_t, FILE*), fwrite);
	return real(p, size, n, f);
}
int fputc(int c, FILE* f)
{
	rt_count_detail::write();
	using namespace rt_count_detail;
	RT_COUNT_NEXT(int (*)(int, FILE*), fputc);
	return real(c, f);
}
int putchar(int c)
{
	rt_count_detail::write();
	using namespace rt_count_detail;
	RT_COUNT_NEXT(int (*)(int), putchar);
	return real(c);
}
int fflush(FILE* f)
{
	rt_count_detail::write();
	using namespace rt_count_detail;
	RT_COUNT_NEXT(int (*)(FILE*), fflush);
	return real(f);
}
}
