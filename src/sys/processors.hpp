// The processors this process may run on: the count of its affinity mask, which a
// container, taskset or cgroup limit narrows below the machine's online count. No state.
#pragma once

// Processors in the affinity mask; the online count when the mask cannot be read; 0 when
// neither is known.
int kyv_usable_processor_count();
