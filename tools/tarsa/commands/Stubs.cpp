#include "Commands.h"
namespace tarsa::tool {
void RegisterRun(CLI::App&, Registry&) {}
}  // namespace tarsa::tool
