// tarsa run FILE and tarsa shell: sequences of sub-commands in one process, holding
// the library open, so that one command's setup is there for the next.
#include <fstream>
#include <iostream>
#include <sstream>

#ifdef TARSA_TOOL_EDITLINE
#include <editline/readline.h>
#endif

#include "Commands.h"

namespace tarsa::tool {

namespace {

// Runs one line, its JSON document captured when `capture` is set.
int RunLine(const std::vector<std::string>& words, Session& session, std::string* capture) {
    if (capture == nullptr) return RunCommandLine(words, session, true);
    std::ostringstream text;
    std::streambuf* previous = std::cout.rdbuf(text.rdbuf());
    int status = 0;
    try {
        status = RunCommandLine(words, session, true);
    } catch (...) {
        std::cout.rdbuf(previous);
        throw;
    }
    std::cout.rdbuf(previous);
    *capture = text.str();
    return status;
}

Outcome RunScript(Session& session, const std::string& path, bool keepGoing) {
    Outcome out;
    std::ifstream in(path);
    if (!in) throw RunError("cannot read script " + path);
    const Options outer = session.options();
    auto& lines = out.data["lines"] = nlohmann::json::array();
    std::string line;
    int number = 0, failures = 0, firstStatus = 0;
    while (std::getline(in, line)) {
        ++number;
        std::vector<std::string> words;
        try {
            words = SplitWords(line);
        } catch (const UsageError& e) {
            std::cerr << path << ":" << number << ": " << e.what() << std::endl;
            words = {};
            ++failures;
            if (!firstStatus) firstStatus = 2;
            if (!keepGoing) break;
            continue;
        }
        if (words.empty()) continue;
        // The script's own -v and --json hold for every line.
        if (outer.verbose) words.insert(words.begin(), "-v");
        if (outer.json) words.insert(words.begin(), "--json");
        if (!outer.json) std::cout << "# " << path << ":" << number << ": " << line << std::endl;
        std::string captured;
        const int status = RunLine(words, session, outer.json ? &captured : nullptr);
        if (outer.json) {
            nlohmann::json entry = {{"line", number}, {"exit", status}};
            auto doc = nlohmann::json::parse(captured, nullptr, false);
            if (!doc.is_discarded()) entry["output"] = doc;
            lines.push_back(entry);
        }
        if (status != 0) {
            ++failures;
            if (!firstStatus) firstStatus = status;
            std::cerr << path << ":" << number << ": failed (exit status " << status << ")"
                      << std::endl;
            if (!keepGoing) break;
        }
    }
    session.options() = outer;
    session.calls().clear();
    out.data["file"] = path;
    out.data["failures"] = failures;
    if (failures) {
        out.failed = true;
        out.message = std::to_string(failures) + " line(s) failed";
        out.exitStatus = firstStatus;
    }
    return out;
}

bool ReadShellLine(std::string& line) {
#ifdef TARSA_TOOL_EDITLINE
    char* text = readline("tarsa> ");
    if (text == nullptr) return false;
    line = text;
    if (!line.empty()) add_history(text);
    std::free(text);
    return true;
#else
    std::cout << "tarsa> " << std::flush;
    return static_cast<bool>(std::getline(std::cin, line));
#endif
}

Outcome Shell(Session& session) {
    const Options outer = session.options();
#ifdef TARSA_TOOL_EDITLINE
    const char* home = std::getenv("HOME");
    const std::string history = home ? std::string(home) + "/.tarsa_history" : "";
    using_history();
    if (!history.empty()) read_history(history.c_str());
#endif
    std::cout << "tarsa shell: the commands of tarsa, one a line, in one process (\"help\" lists "
                 "them, \"quit\" or Ctrl-D ends)"
              << std::endl;
    std::string line;
    while (ReadShellLine(line)) {
        std::vector<std::string> words;
        try {
            words = SplitWords(line);
        } catch (const UsageError& e) {
            std::cerr << "tarsa: " << e.what() << std::endl;
            continue;
        }
        if (words.empty()) continue;
        if (words[0] == "quit" || words[0] == "exit") break;
        if (words[0] == "help" || words[0] == "?") words = {"--help"};
        if (outer.verbose) words.insert(words.begin(), "-v");
        RunCommandLine(words, session, true);
    }
#ifdef TARSA_TOOL_EDITLINE
    if (!history.empty()) write_history(history.c_str());
#endif
    session.options() = outer;
    session.calls().clear();
    return Outcome{};
}

}  // namespace

void RegisterRun(CLI::App& app, Registry& r) {
    struct Args {
        std::string file;
        bool keepGoing = false;
    };
    auto a = std::make_shared<Args>();
    auto* run = app.add_subcommand(
        "run",
        "Run the sub-commands in FILE, one a line (# comments), in one process holding the "
        "library open. A failing line stops the script with its line number");
    run->add_option("FILE", a->file, "Script file")->required();
    run->add_flag("-k,--keep-going", a->keepGoing, "Go on after a failing line");
    run->callback([&r, a] {
        const std::string file = a->file;
        const bool keepGoing = a->keepGoing;
        Select(r, "run", [file, keepGoing](Session& s) { return RunScript(s, file, keepGoing); });
    });
    auto* shell = app.add_subcommand(
        "shell",
        "Interactive: the sub-commands one a line, with line editing and history "
        "(~/.tarsa_history), in one process holding the library open");
    shell->callback([&r] { Select(r, "shell", [](Session& s) { return Shell(s); }); });
}

}  // namespace tarsa::tool
