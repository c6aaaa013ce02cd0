// What every sub-command of `tarsa` shares: the context of one invocation (or of one
// line of a script or shell), the outcome a command hands back, and the two kinds of
// error that end a command early.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace CLI {
class App;
}

namespace tarsa::tool {

class Session;

// A command line the tool cannot run: exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A failure outside the library's result codes (no card, a file that cannot be read):
// exit status 1. `code` is the result code the library would have given, if any.
struct RunError : std::runtime_error {
    RunError(const std::string& what, int code = 0) : std::runtime_error(what), code(code) {}
    int code;
};

// What a command hands back: the library's result code of the step that decided the
// outcome, the data for --json, the text for people.
struct Outcome {
    int code = 0;
    // A command may fail without a failing library call (`check` finds a section that
    // would be skipped); it sets this and a message.
    bool failed = false;
    std::string message;
    nlohmann::json data = nlohmann::json::object();
    std::string text;
    // What the command did but should not have gone unsaid ("station 2 does not
    // answer; written anyway"): on stderr, and the "warnings" list of --json.
    std::vector<std::string> warnings;
    // The command streamed its records on stdout as it ran (io watch): with --json the
    // closing document is one more line of JSON Lines; `textToStderr` keeps the closing
    // text off a stream that must stay one format (CSV).
    bool streamed = false;
    bool textToStderr = false;
    // The exit status when it is not the one the code gives (a script passes on the
    // status of its failing line).
    int exitStatus = -1;
};

// The library's name of a result code ("TARSA_ERR_TIMEOUT"), or "unknown result code N".
std::string ResultName(int code);

// A failure the library's C++ interface threw, as a RunError with its code: its text
// without the code's meaning, which the outcome adds with the code. Another error
// category is thrown on as it is.
[[noreturn]] void ThrowAsRunError(const std::system_error& error, const std::string& before = "",
                                  const std::string& after = "");

// Splits a line of a script or the shell into words: white space separates, quotes
// ('...', "...") group, # outside quotes starts a comment. UsageError on an open quote.
std::vector<std::string> SplitWords(const std::string& line);

struct Options {
    bool json = false;
    bool verbose = false;
    std::string device;  // PCI address of the card to use; empty = the library's choice
    bool force = false;  // write also a card another program holds
};

// One parsed command, ready to run against a session.
using Action = std::function<Outcome(Session&)>;

// Registration of every sub-command on a fresh application; `action` receives the
// command that the parsed line selects, `name` its full name ("io get").
struct Registry {
    Options* options;
    Action* action;
    std::string* name;
    bool inSession;  // parsing a line of `run` or `shell`
};

void RegisterCodes(CLI::App& app, Registry& r);
void RegisterList(CLI::App& app, Registry& r);
void RegisterBind(CLI::App& app, Registry& r);
void RegisterUp(CLI::App& app, Registry& r);
void RegisterStations(CLI::App& app, Registry& r);
void RegisterCheck(CLI::App& app, Registry& r);
void RegisterLoad(CLI::App& app, Registry& r);
void RegisterIo(CLI::App& app, Registry& r);
void RegisterStatus(CLI::App& app, Registry& r);
void RegisterCpuStop(CLI::App& app, Registry& r);
void RegisterAlarmClear(CLI::App& app, Registry& r);
void RegisterModules(CLI::App& app, Registry& r);
void RegisterDump(CLI::App& app, Registry& r);
void RegisterRun(CLI::App& app, Registry& r);
#ifdef TARSA_TOOL_MAILBOX
void RegisterMailbox(CLI::App& app, Registry& r);
#endif
#ifdef TARSA_TOOL_BUS301
void RegisterBus301(CLI::App& app, Registry& r);
#endif
#ifdef TARSA_TOOL_EHMI
void RegisterEhmi(CLI::App& app, Registry& r);
#endif

// Builds the whole command line: global options and every sub-command.
std::unique_ptr<CLI::App> BuildApp(Registry& r);

// Parses and runs one command line (argv without the program name) on `session`;
// returns the exit status (0, 1, 2). Prints the outcome.
int RunCommandLine(std::vector<std::string> args, Session& session, bool inSession);

}  // namespace tarsa::tool
