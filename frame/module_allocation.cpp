// The module file's operator new and delete (Windows, where each file
// carries its own C++ runtime). Module code allocates only through the
// nothrow forms and checks for null. libstdc++'s nothrow forms call the
// throwing ones and catch what they throw, which would bring the unwinder
// and the exception runtime into every file; these ask msvcrt's malloc and
// answer its null, so a module file holds no exception code at all. The
// throwing forms are not defined here: the build's check fails a module file
// that links them. Over-aligned types are not allocated by module code, so
// the aligned forms are left out too, and the check finds them the same way.
#include <cstdlib>
#include <new>

namespace {

void* allocateOrNull(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
