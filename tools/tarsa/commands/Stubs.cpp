#include "Commands.h"
namespace tarsa::tool {
void RegisterCheck(CLI::App&, Registry&) {}
void RegisterRun(CLI::App&, Registry&) {}
}  // namespace tarsa::tool
