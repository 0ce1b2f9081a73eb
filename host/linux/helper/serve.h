// The helper's side: what a helper process does from its start until the
// program goes away.
#pragma once

#include "host/linux/helper/wire.h"

namespace vm::host {

// Carries out the requests that come on fd one after the other until the
// program closes its end, saying in progress where it is. The replies of
// a burst go in one write once no more requests are waiting (a search's
// success, and a reply that another follows, at once). The requests of a
// search that come after the one that found the file are left out.
void serve(int fd, Progress& progress);

// Says that the request being served is still at work (Progress::beats);
// nothing outside a helper.
void beat();

} // namespace vm::host
