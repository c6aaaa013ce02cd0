/*
 * Forks a child that runs the caller's work and sends one JSON document back through a pipe; the
 * parent reads it to the end, collects the child's exit status, then parses it. An exception in
 * the child crosses as a "child_error" entry and is thrown again in the parent as a RunError. The
 * library calls recorded in the child travel in "calls", which the parent passes to the trace and
 * removes before it returns the result.
 */
#include "SimulatedCard.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "RealTimeRunner.h"
#include "Tool.h"

namespace tarsa::tool {

nlohmann::json RunOnSimulatedCard(const std::function<nlohmann::json(Card&, const Observe&)>& work,
                                  const std::function<void(const std::string&)>& trace) {
    int fds[2];
    if (pipe(fds) != 0) throw RunError("cannot create a pipe for the simulated card");
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) throw RunError("cannot start the simulated card");
    if (child == 0) {
        close(fds[0]);
        std::string reply;
        try {
            tarsa::sim::SimCard sim;
            nlohmann::json result;
            // Declared outside the inner block so that it outlives the card, whose trace callback
            // appends to it.
            std::vector<std::string> calls;
            {
                tarsa::sim::RealTimeRunner runner(sim);
                Card card([&calls](const std::string& line) { calls.push_back(line); });
                card.OpenWindow(sim.base());
                const Observe observe = [&](const std::function<void(tarsa::sim::SimCard&)>& fn) {
                    runner.Sync();
                    runner.WithCard(fn);
                };
                result = work(card, observe);
                card.Close();
                runner.Stop();
            }
            result["calls"] = calls;
            reply = result.dump();
        } catch (const std::exception& e) {
            reply = nlohmann::json{{"child_error", e.what()}}.dump();
        }
        // A write may take just part of the reply, so the loop goes on from the first byte not yet
        // sent.
        size_t at = 0;
        while (at < reply.size()) {
            const ssize_t n = write(fds[1], reply.data() + at, reply.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        close(fds[1]);
        std::fflush(nullptr);
        // Leaves without running the exit handlers and static destructors inherited from the
        // parent.
        _exit(0);
    }
    // While the parent held its own write end open, the read loop below would never see the end of
    // the pipe.
    close(fds[1]);
    std::string reply;
    char buffer[4096];
    ssize_t n;
    // Reading comes before waitpid: a reply larger than the pipe holds would block the child in
    // write while the parent waited for it to exit.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        reply.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || reply.empty())
        throw RunError("the simulated card did not finish");
    auto result = nlohmann::json::parse(reply, nullptr, false);
    if (result.is_discarded()) throw RunError("the simulated card gave no answer");
    if (result.contains("child_error")) throw RunError(result["child_error"].get<std::string>());
    // The child's library calls, in their order, as if made here.
    for (const auto& call : result["calls"]) trace("simulated card: " + call.get<std::string>());
    result.erase("calls");
    return result;
}

}  // namespace tarsa::tool
