#pragma once
// Mesa's GL driver keeps blocks in its own globals until the process ends, and SDL unloads the
// driver when video closes: from then on LeakSanitizer finds those blocks unreachable and reports
// them as leaks of the test, with no module to suppress them by. Keeping the driver loaded (as if
// opened RTLD_NODELETE) leaves the blocks reachable, so that a leak report of a window or GL test
// is ours. Called once the window or GL context is open.
#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace gildrave::testing {

inline void KeepGlDriverResident() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        const char* name = info->dlpi_name;
        if (name && std::strstr(name, "_dri.so"))
          dlopen(name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);  // never closed, on purpose
        return 0;
      },
      nullptr);
}

}  // namespace gildrave::testing
