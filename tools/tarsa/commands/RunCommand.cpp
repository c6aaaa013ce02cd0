// tarsa run FILE and tarsa shell: sequences of sub-commands in one process, holding
// the library open, so that one command's setup is there for the next.
#include <fstream>
#include <iostream>
#include <sstream>

#ifdef TARSA_TOOL_EDITLINE
#include <editline/readline.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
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

// A line's JSON output: one document, or JSON Lines (io watch), whose last line is the
// closing document and the others the records streamed before it.
void AddCapturedOutput(nlohmann::json& entry, const std::string& captured) {
    auto doc = nlohmann::json::parse(captured, nullptr, false);
    if (!doc.is_discarded()) {
        entry["output"] = doc;
        return;
    }
    std::istringstream in(captured);
    auto records = nlohmann::json::array();
    for (std::string text; std::getline(in, text);) {
        if (text.empty()) continue;
        auto record = nlohmann::json::parse(text, nullptr, false);
        if (record.is_discarded()) return;
        records.push_back(record);
    }
    if (records.empty()) return;
    entry["output"] = records.back();
    records.erase(records.end() - 1);
    entry["records"] = records;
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
            AddCapturedOutput(entry, captured);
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

#ifdef TARSA_TOOL_EDITLINE
// Ctrl-C at the prompt: the signal handler sets a flag and writes a byte to this pipe,
// which wakes the key reader below even when the signal came just before it started to
// wait; the reader then ends the line as Enter would, and the line is dropped.
// A Ctrl-C while a command runs is dropped with the pipe's contents before the next
// prompt (io watch takes SIGINT for itself while it runs).
int g_interruptPipe[2] = {-1, -1};
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
    const int saved = errno;
    g_interrupted = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_interruptPipe[1], &byte, 1);
    errno = saved;
}

void DropInterrupts() {
    char bytes[64];
    while (read(g_interruptPipe[0], bytes, sizeof bytes) > 0) {
    }
    g_interrupted = 0;
}

// libedit's source of keys: the terminal's next byte, or a newline for a Ctrl-C.
int ReadKey(std::FILE* in) {
    pollfd fds[2] = {{fileno(in), POLLIN, 0}, {g_interruptPipe[0], POLLIN, 0}};
    for (;;) {
        if (g_interrupted) return '\n';
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return EOF;
        }
        if (fds[1].revents & POLLIN) continue;  // g_interrupted is set
        if (fds[0].revents == 0) continue;
        unsigned char c = 0;
        const ssize_t n = read(fileno(in), &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return EOF;
    }
}

// Tab completion: the commands and sub-commands of the command line's tree; the
// arguments of a command complete as file names.
struct Completion {
    Options options;
    Action action;
    std::string name;
    Registry registry{&options, &action, &name, true};
    std::unique_ptr<CLI::App> app = BuildApp(registry);
    std::vector<std::string> candidates;
    size_t next = 0;
};
Completion* g_completion = nullptr;

char* NextCandidate(const char* text, int state) {
    Completion& c = *g_completion;
    if (state == 0) c.next = 0;
    const size_t length = std::strlen(text);
    while (c.next < c.candidates.size()) {
        const std::string& candidate = c.candidates[c.next++];
        if (candidate.compare(0, length, text) == 0) return strdup(candidate.c_str());
    }
    return nullptr;
}

char** CompleteWord(const char* text, int start, int) {
    Completion& c = *g_completion;
    std::vector<std::string> before;
    try {
        before = SplitWords(std::string(rl_line_buffer, static_cast<size_t>(start)));
    } catch (const UsageError&) {
        rl_attempted_completion_over = 1;
        return nullptr;
    }
    CLI::App* level = c.app.get();
    size_t i = 0;
    if (!before.empty() && (before[0] == "help" || before[0] == "?")) i = 1;
    for (; i < before.size(); ++i) {
        if (!before[i].empty() && before[i][0] == '-') continue;
        CLI::App* match = nullptr;
        int matches = 0;
        for (CLI::App* sub : level->get_subcommands([](CLI::App*) { return true; }))
            if (sub->get_name().compare(0, before[i].size(), before[i]) == 0) {
                match = sub;
                ++matches;
                if (sub->get_name() == before[i]) {
                    matches = 1;
                    break;
                }
            }
        if (matches != 1) break;
        level = match;
    }
    const auto subs = level->get_subcommands([](CLI::App*) { return true; });
    if (i < before.size() || subs.empty()) {
        // A command's own arguments: file names (check, load, run, modules write).
        rl_attempted_completion_over = 0;
        return nullptr;
    }
    c.candidates.clear();
    for (CLI::App* sub : subs) c.candidates.push_back(sub->get_name());
    if (level == c.app.get() && before.empty())
        for (const char* word : {"help", "quit", "exit"}) c.candidates.push_back(word);
    rl_attempted_completion_over = 1;
    return rl_completion_matches(text, NextCandidate);
}

// The line editor of one shell session: SIGINT taken, history read from and saved to
// ~/.tarsa_history, completion; all put back when the session ends.
class LineEditor {
  public:
    LineEditor() {
        if (pipe2(g_interruptPipe, O_NONBLOCK | O_CLOEXEC) != 0)
            throw RunError(std::string("cannot make the interrupt pipe: ") + std::strerror(errno));
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previous_);
        g_completion = &completion_;
        rl_catch_signals = 0;
        rl_getc_function = ReadKey;
        rl_attempted_completion_function = CompleteWord;
        rl_readline_name = "tarsa";
        const char* home = std::getenv("HOME");
        if (home != nullptr && *home != '\0') history_ = std::string(home) + "/.tarsa_history";
        using_history();
        stifle_history(1000);
        if (!history_.empty()) read_history(history_.c_str());
    }
    ~LineEditor() {
        sigaction(SIGINT, &previous_, nullptr);
        g_completion = nullptr;
        rl_attempted_completion_function = nullptr;
        close(g_interruptPipe[0]);
        close(g_interruptPipe[1]);
        g_interruptPipe[0] = g_interruptPipe[1] = -1;
    }
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    // False at the end of input. A line ended by Ctrl-C comes back empty.
    bool Read(std::string& line) {
        DropInterrupts();
        char* text = readline("tarsa> ");
        if (text == nullptr) return false;
        line = g_interrupted ? "" : text;
        std::free(text);
        if (g_interrupted) {
            DropInterrupts();
            return true;
        }
        const size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos) {
            // Completion leaves a space behind the last word.
            add_history(line.substr(first, line.find_last_not_of(" \t") + 1 - first).c_str());
            // Saved as each command runs, so that a session that ends abruptly keeps it.
            if (!history_.empty()) write_history(history_.c_str());
        }
        return true;
    }

  private:
    struct sigaction previous_ {};
    Completion completion_;
    std::string history_;
};
#else
class LineEditor {
  public:
    bool Read(std::string& line) {
        std::cout << "tarsa> " << std::flush;
        return static_cast<bool>(std::getline(std::cin, line));
    }
};
#endif

Outcome Shell(Session& session) {
    const Options outer = session.options();
    LineEditor editor;
    std::cout << "tarsa shell: the commands of tarsa, one a line, in one process (\"help\" lists "
                 "them, \"help COMMAND\" tells one, Tab completes, Ctrl-C drops the line, "
                 "\"quit\" or Ctrl-D ends)"
              << std::endl;
    std::string line;
    while (editor.Read(line)) {
        std::vector<std::string> words;
        try {
            words = SplitWords(line);
        } catch (const UsageError& e) {
            std::cerr << "tarsa: " << e.what() << std::endl;
            continue;
        }
        if (words.empty()) continue;
        if (words[0] == "quit" || words[0] == "exit") break;
        // help COMMAND... is COMMAND... --help.
        if (words[0] == "help" || words[0] == "?") {
            words.erase(words.begin());
            words.push_back("--help");
        }
        if (outer.verbose) words.insert(words.begin(), "-v");
        RunCommandLine(words, session, true);
    }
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
