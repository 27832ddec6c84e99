#include "sys/processors.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

namespace {

// The count follows the calling thread's affinity mask, which is what a process started
// under taskset, or a thread it creates, runs with.
TEST(UsableProcessors, CountFollowsTheAffinityMask)
{
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &all))
            allowed.push_back(cpu);
    ASSERT_FALSE(allowed.empty());
    EXPECT_EQ(kyv_usable_processor_count(), static_cast<int>(allowed.size()));

    for (size_t want : {size_t{1}, size_t{2}, allowed.size()}) {
        if (want > allowed.size())
            continue;
        std::thread([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (size_t i = 0; i < want; i++)
                CPU_SET(allowed[i], &some);
            ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
            EXPECT_EQ(kyv_usable_processor_count(), static_cast<int>(want));
        }).join();
    }
}

}  // namespace
