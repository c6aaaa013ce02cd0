// The command line: global options, the sub-commands, unique-prefix abbreviations, and
// the one place where an outcome becomes output and an exit status.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>

#include "Session.h"
#include "Tarsa300.hpp"
#include "Tool.h"

namespace tarsa::tool {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

bool TakesValue(const std::string& arg) {
    return arg == "-d" || arg == "--device";
}

// A command's name and the names it had before (bus301 registers was bus301 all).
std::vector<std::string> NamesOf(const CLI::App& command) {
    std::vector<std::string> names{command.get_name()};
    const auto& before = command.get_aliases();
    names.insert(names.end(), before.begin(), before.end());
    return names;
}

// Replaces an abbreviated command (and sub-command) by its full name: any unique
// prefix of a name is accepted, and of a name it had before.
void ExpandPrefixes(std::vector<std::string>& args, CLI::App& app) {
    CLI::App* level = &app;
    for (size_t i = 0; i < args.size() && level != nullptr; ++i) {
        const std::string& arg = args[i];
        if (arg == "--") return;
        if (!arg.empty() && arg[0] == '-') {
            if (level == &app && TakesValue(arg)) ++i;
            continue;
        }
        const auto subs = level->get_subcommands([](CLI::App*) { return true; });
        if (subs.empty()) return;
        std::vector<CLI::App*> matches;
        for (CLI::App* sub : subs) {
            const auto names = NamesOf(*sub);
            if (std::find(names.begin(), names.end(), arg) != names.end()) {
                matches = {sub};
                break;
            }
            if (std::any_of(names.begin(), names.end(), [&](const std::string& name) {
                    return name.compare(0, arg.size(), arg) == 0;
                }))
                matches.push_back(sub);
        }
        if (matches.size() > 1) {
            std::string names;
            for (CLI::App* m : matches) names += (names.empty() ? "" : ", ") + m->get_name();
            throw UsageError("\"" + arg + "\" is ambiguous: " + names);
        }
        if (matches.empty()) {
            // A group (io, modules, ...) needs one of its commands; a command's own
            // positional arguments are CLI11's to check.
            if (level == &app || level->get_require_subcommand_min() > 0)
                throw UsageError("unknown command \"" + arg + "\"" +
                                 (level == &app ? "" : " of " + level->get_name()));
            return;
        }
        args[i] = matches[0]->get_name();
        level = matches[0];
    }
}

// The group (io, modules, bus301 encoder, ...) that the expanded line names without one of
// its commands, or null: such a line lists the group's commands.
CLI::App* GroupWithoutCommand(const std::vector<std::string>& args, CLI::App& app) {
    CLI::App* level = &app;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help" || arg == "--help-all") return nullptr;
        if (!arg.empty() && arg[0] == '-') {
            if (level == &app && TakesValue(arg)) ++i;
            continue;
        }
        CLI::App* sub = nullptr;
        for (CLI::App* s : level->get_subcommands([](CLI::App*) { return true; }))
            if (s->get_name() == arg) sub = s;
        if (sub == nullptr) return nullptr;
        level = sub;
    }
    return level != &app && level->get_require_subcommand_min() > 0 ? level : nullptr;
}

void PrintOutcome(const Outcome& outcome, const std::string& name, Session& session) {
    const bool failed = outcome.failed || outcome.code != 0;
    if (session.options().json) {
        nlohmann::json doc = outcome.data;
        doc["command"] = name;
        doc["result"] = outcome.code;
        doc["result_name"] = ResultName(outcome.code);
        doc["ok"] = !failed;
        doc["warnings"] = outcome.warnings;
        if (!outcome.message.empty()) doc["message"] = outcome.message;
        if (session.options().verbose) doc["calls"] = session.calls();
        // After a stream of records the document is the stream's last line.
        std::cout << (outcome.streamed ? doc.dump() : doc.dump(2)) << std::endl;
    } else {
        (outcome.textToStderr ? std::cerr : std::cout) << outcome.text << std::flush;
    }
    // Warnings and failures go to stderr, so that stdout stays the result alone.
    for (const auto& warning : outcome.warnings)
        std::cerr << "tarsa " << name << ": warning: " << warning << std::endl;
    if (!failed) return;
    std::string line = "tarsa " + name + ": " + outcome.message;
    if (outcome.code != 0)
        line += (outcome.message.empty() ? "" : "; ") + std::string("result ") +
                std::to_string(outcome.code) + " " + ResultName(outcome.code) + " (" +
                tarsa300_result_text(outcome.code) + ")";
    std::cerr << line << std::endl;
}

void PrintUsageError(const std::string& message, bool json) {
    if (json) {
        nlohmann::json doc;
        doc["ok"] = false;
        doc["usage_error"] = message;
        std::cout << doc.dump(2) << std::endl;
    }
    std::cerr << "tarsa: " << message << "\n(see tarsa --help)" << std::endl;
}

}  // namespace

void ThrowAsRunError(const std::system_error& error, const std::string& before,
                     const std::string& after) {
    if (error.code().category() != tarsa300::result_category()) throw error;
    std::string what = error.what();
    const std::string meaning = ": " + error.code().message();
    if (what.size() > meaning.size() &&
        what.compare(what.size() - meaning.size(), meaning.size(), meaning) == 0)
        what.erase(what.size() - meaning.size());
    throw RunError(before + what + after, error.code().value());
}

std::string ResultName(int code) {
    const char* name = tarsa300_result_name(code);
    return name ? name : "unknown result code " + std::to_string(code);
}

std::vector<std::string> SplitWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (const char c : line) {
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                word += c;
            continue;
        }
        if (c == '#') break;
        if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quote) throw UsageError("unterminated quote");
    if (inWord) words.push_back(word);
    return words;
}

std::unique_ptr<CLI::App> BuildApp(Registry& r) {
    auto app = std::make_unique<CLI::App>(
        "Commissioning and diagnostics for the Tarsa300 field-bus card and its stations.\n"
        "Any unique prefix of a command names it (tarsa st = tarsa stations).",
        "tarsa");
    app->fallthrough();
    app->require_subcommand(1);
    app->add_flag("-v,--verbose", r.options->verbose,
                  "Print every library call and its result (on stderr)");
    app->add_flag("--json", r.options->json,
                  "Print one JSON document on stdout, with the result code and its name");
    app->set_version_flag("--version", std::to_string(TARSA300_VERSION_MAJOR) + "." +
                                           std::to_string(TARSA300_VERSION_MINOR) + "." +
                                           std::to_string(TARSA300_VERSION_PATCH));
    app->add_option("-d,--device", r.options->device,
                    "PCI address (dddd:bb:dd.f) of the card; default: the card the library's "
                    "discovery picks");
    app->add_flag("--force", r.options->force,
                  "Write also a card another program holds (both then write it); without it a "
                  "writing command refuses such a card");
    app->footer(
        "Numbers are decimal or 0x hex. Exit status: 0 success, 1 the card or the library "
        "reported a failure (the result code and its name on stderr), 2 a usage error.\n"
        "The library finds the card in the sysfs tree at $TARSA300_SYSFS_ROOT, else in the "
        "system's; tarsa list shows what it finds.");
    RegisterList(*app, r);
    RegisterBind(*app, r);
    RegisterUp(*app, r);
    RegisterStations(*app, r);
    RegisterCheck(*app, r);
    RegisterLoad(*app, r);
    RegisterIo(*app, r);
    RegisterStatus(*app, r);
    RegisterCpuStop(*app, r);
    RegisterAlarmClear(*app, r);
    RegisterModules(*app, r);
#ifdef TARSA_TOOL_MAILBOX
    RegisterMailbox(*app, r);
#endif
#ifdef TARSA_TOOL_BUS301
    RegisterBus301(*app, r);
#endif
#ifdef TARSA_TOOL_EHMI
    RegisterEhmi(*app, r);
#endif
    RegisterDump(*app, r);
    RegisterCodes(*app, r);
    if (!r.inSession) RegisterRun(*app, r);
    return app;
}

int RunCommandLine(std::vector<std::string> args, Session& session, bool inSession) {
    Options options;
    // Within a session the card chosen by the first command stays the default.
    if (inSession) {
        options.device = session.options().device;
        options.force = session.options().force;
    }
    Action action;
    std::string name;
    Registry registry{&options, &action, &name, inSession};
    const bool wantsJson = std::find(args.begin(), args.end(), "--json") != args.end();
    std::unique_ptr<CLI::App> app;
    int helpStatus = kExitOk;
    try {
        app = BuildApp(registry);
        ExpandPrefixes(args, *app);
        // A group alone lists its commands, as its --help does; on a one-shot command
        // line it is still a usage error (with --json the usual usage-error document).
        if (!wantsJson && GroupWithoutCommand(args, *app) != nullptr) {
            args.push_back("--help");
            if (!inSession) helpStatus = kExitUsage;
        }
        std::reverse(args.begin(), args.end());
        app->parse(args);
    } catch (const CLI::CallForHelp&) {
        std::cout << app->help();
        return helpStatus;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << app->help("", CLI::AppFormatMode::All);
        return helpStatus;
    } catch (const CLI::ParseError& e) {
        // Help on a sub-command arrives here too, as the same error types' base.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            app->exit(e, std::cout, std::cerr);
            return helpStatus;
        }
        PrintUsageError(e.what(), wantsJson);
        return kExitUsage;
    } catch (const UsageError& e) {
        PrintUsageError(e.what(), wantsJson);
        return kExitUsage;
    }
    session.options() = options;
    session.calls().clear();
    if (!action) return kExitOk;
    Outcome outcome;
    try {
        outcome = action(session);
    } catch (const UsageError& e) {
        PrintUsageError(e.what(), options.json);
        return kExitUsage;
    } catch (const RunError& e) {
        outcome = Outcome{};
        outcome.code = e.code;
        outcome.failed = true;
        outcome.message = e.what();
    }
    PrintOutcome(outcome, name, session);
    if (outcome.exitStatus >= 0) return outcome.exitStatus;
    return outcome.failed || outcome.code != 0 ? kExitFailure : kExitOk;
}

}  // namespace tarsa::tool
