#include "sys/processors.hpp"

#include <sched.h>
#include <unistd.h>

// Masks of machines with more processors than a cpu_set_t holds are read into a set of the
// size the kernel asks for.
int kyv_usable_processor_count()
{
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    long conf = ::sysconf(_SC_NPROCESSORS_CONF);
    int most = static_cast<int>(conf > CPU_SETSIZE ? conf : CPU_SETSIZE);
    cpu_set_t* set = CPU_ALLOC(most);
    if (set) {
        size_t size = CPU_ALLOC_SIZE(most);
        CPU_ZERO_S(size, set);
        int count = ::sched_getaffinity(0, size, set) == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (count > 0)
            return count;
    }
    return online > 0 ? static_cast<int>(online) : 0;
}
