// The helper's side: what a helper process does from its start until the
// program goes away.
#pragma once

namespace vm::host {

// Carries out the requests that come on fd one after the other, each
// answered as soon as it is done, until the program closes its end. The
// requests of a search that come after the one that found the file are
// left out.
void serve(int fd);

} // namespace vm::host
