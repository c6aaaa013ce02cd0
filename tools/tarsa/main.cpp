// tarsa: the commissioning and diagnostics tool of the Tarsa300 bus card.
#include "Session.h"
#include "Tool.h"

int main(int argc, char** argv) {
    tarsa::tool::Session session(tarsa::tool::Options{});
    return tarsa::tool::RunCommandLine(std::vector<std::string>(argv + 1, argv + argc), session,
                                       false);
}
