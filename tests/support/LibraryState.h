// Puts every library-wide record back to its load-time state (all zero), so each
// test starts as a freshly loaded library.
#pragma once

namespace tarsa::test {
void ResetLibraryState();
}
