// The korvel command: groups files of spells through the plug-in, prints its
// schema, and builds and checks data directories.

#include <charconv>
#include <cstdio>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/compare_command.h"
#include "cli/data_commands.h"
#include "cli/exit_status.h"
#include "cli/explain_command.h"
#include "cli/group_command.h"
#include "cli/report_command.h"
#include "cli/schema_command.h"
#include "cli/serve_command.h"

namespace {

using namespace korvel::cli;

constexpr const char* kKeyHelp =
    "File whose first line is the 16-character key of the data files. Without it the key is "
    "read from the environment variable KORVEL_DATA_FILE_KEY. The key is never taken as a "
    "command-line value.";

void AddPluginOptions(CLI::App& command, PluginOptions& options) {
    command
        .add_option("--data", options.dataDirectory, "Directory of the six encrypted data files")
        ->required()
        ->type_name("DIR");
    command.add_option("--key-file", options.keyFile, kKeyHelp)->type_name("FILE");
    command
        .add_option("--plugin", options.pluginPath,
                    "The plug-in library to load (default: libkorvel.so beside this command, "
                    "or in the lib directory of its install prefix)")
        ->type_name("PATH");
}

// --mode: the inputs may also hold bare spells.
void AddModeOption(CLI::App& command, std::string& mode) {
    command
        .add_option("--mode", mode,
                    "Also accept bare spell objects, wrapped into requests of this mode; the "
                    "mode of every spell of an extract without a Group column")
        ->check(CLI::IsMember({"APC", "NAC"}));
}

// The inputs and how to read them, as korvel group, compare and explain take
// them.
void AddRequestOptions(CLI::App& command, RequestSettings& requests) {
    command
        .add_option("inputs", requests.inputs,
                    "JSON Lines files of requests ({\"Group\":...,\"Spell\":{...}}), or CSV "
                    "extracts with one row per episode (files ending in .csv); none or - for "
                    "standard input")
        ->type_name("FILE");
    AddModeOption(command, requests.mode);
    command
        .add_option("--input-format", requests.inputFormat,
                    "jsonl or csv (default: csv for files ending in .csv, else jsonl)")
        ->check(CLI::IsMember({"jsonl", "csv"}));
    command
        .add_option("--columns", requests.columnsFile,
                    "CSV file (header, then: extract column,Korvel name) that renames the "
                    "columns of an extract before they are read; the empty name ignores one")
        ->type_name("FILE");
    command
        .add_option("--list-field", requests.listFields,
                    "In an extract, NAME_1, NAME_2, ... columns feed the list NAME (as they do "
                    "for Diagnosis, Procedure, ServiceLine and their Old companions); "
                    "may be repeated")
        ->type_name("NAME")
        ->allow_extra_args(false);
    command
        .add_option("--extra-spell-items", requests.extraSpellItems,
                    "Comma-separated names of further spell-level fields to return "
                    "(as ExtraSpellItems in a request)")
        ->type_name("NAMES")
        ->delimiter(',')
        ->allow_extra_args(false);
    command
        .add_option("--extra-episode-items", requests.extraEpisodeItems,
                    "Comma-separated names of further episode-level fields to return "
                    "(as ExtraEpisodeItems in a request)")
        ->type_name("NAMES")
        ->delimiter(',')
        ->allow_extra_args(false);
    command.add_flag("--normalise-codes", requests.normaliseCodes,
                     "Upper-case the codes of list fields and remove dots and surrounding "
                     "spaces (i21.0 gives I210) before grouping");
}

// More worker threads than this would only share the same cores.
constexpr unsigned kMaxJobs = 1024;

// --jobs: a whole number of worker threads, 1 to kMaxJobs.
std::string CheckJobs(std::string& text) {
    unsigned jobs = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, jobs);
    if (error == std::errc() && stop == end && jobs >= 1 && jobs <= kMaxJobs) {
        return {};
    }
    return "the number of jobs must be a whole number from 1 to " + std::to_string(kMaxJobs) +
           ", not \"" + text + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"korvel: groups hospital activity data through the Korvel plug-in"};
    app.require_subcommand(1);
    app.set_version_flag("-V,--version", "korvel " KORVEL_VERSION, "Print the version and exit");
    app.footer(
        "Exit status: 0 success; 1 some input lines were answered with {} (group: lines that "
        "were not requests, answers too long to report; compare, explain: lines that were not "
        "requests), or preparation would fail or rows would not be loaded (data check); 2 usage "
        "or set-up error; 128+N interrupted by signal N (serve: 0 once SIGINT or SIGTERM has "
        "stopped it gracefully).");

    GroupOptions group;
    CLI::App* groupCommand = app.add_subcommand(
        "group",
        "Group spells from JSON Lines or flat CSV extracts: one response per request, in input "
        "order");
    AddPluginOptions(*groupCommand, group.plugin);
    AddRequestOptions(*groupCommand, group.requests);
    groupCommand
        ->add_option("-o,--output", group.output,
                     "Write the responses to FILE (made whole or not at all) instead of "
                     "standard output")
        ->type_name("FILE");
    groupCommand
        ->add_option("--output-format", group.outputFormat,
                     "jsonl or csv: one row per episode (default: csv when -o names a file "
                     "ending in .csv, else jsonl)")
        ->check(CLI::IsMember({"jsonl", "csv"}));
    groupCommand
        ->add_option("--summary", group.summaryFile, "Also write the run summary as JSON to FILE")
        ->type_name("FILE");
    groupCommand
        ->add_option("-j,--jobs", group.jobs,
                     "Group with N threads at once (default: the cores it may run on; 1: in the "
                     "command's own thread). The output is the same for any N")
        ->type_name("N")
        ->check(CLI::Validator(CheckJobs, "1.." + std::to_string(kMaxJobs)));
    groupCommand
        ->add_option("--report", group.reportFile,
                     "Also write the summary as a self-contained HTML page with charts to FILE")
        ->type_name("FILE.html");
    groupCommand->add_flag("-q,--quiet", group.quiet, "No progress display");

    CompareOptions compare;
    CLI::App* compareCommand = app.add_subcommand(
        "compare",
        "Group spells (JSON Lines or flat CSV extracts, as korvel group takes them) with an old "
        "and a new data release and show what changes: "
        "counts, the transitions of the dominant service line and programme of care, and "
        "optionally every changed request");
    compareCommand->add_option("--old", compare.oldData.dataDirectory, "The old data directory")
        ->required()
        ->type_name("DIR");
    compareCommand->add_option("--new", compare.newData.dataDirectory, "The new data directory")
        ->required()
        ->type_name("DIR");
    compareCommand
        ->add_option("--old-key-file", compare.oldData.keyFile,
                     std::string("Key file of the old data. ") + kKeyHelp)
        ->type_name("FILE");
    compareCommand
        ->add_option("--new-key-file", compare.newData.keyFile,
                     std::string("Key file of the new data. ") + kKeyHelp)
        ->type_name("FILE");
    compareCommand
        ->add_option("--plugin", compare.oldData.pluginPath,
                     "The plug-in library to load (default: libkorvel.so beside this command, "
                     "or in the lib directory of its install prefix)")
        ->type_name("PATH");
    AddRequestOptions(*compareCommand, compare.requests);
    compareCommand
        ->add_option("--changes", compare.changesFile,
                     "Write one JSON line per changed request to FILE: "
                     "{\"Line\":N,\"Request\":...,\"Old\":...,\"New\":...,\"Changed\":[...]}")
        ->type_name("FILE");
    compareCommand
        ->add_option("--json", compare.jsonFile, "Write the whole comparison as JSON to FILE")
        ->type_name("FILE");
    compareCommand
        ->add_option("--report", compare.reportFile,
                     "Write the comparison as a self-contained HTML page with charts to FILE")
        ->type_name("FILE.html");
    compareCommand
        ->add_option("-j,--jobs", compare.jobs,
                     "Compare with N threads at once (default: the cores it may run on; 1: in "
                     "the command's own thread). The results are the same for any N")
        ->type_name("N")
        ->check(CLI::Validator(CheckJobs, "1.." + std::to_string(kMaxJobs)));
    compareCommand->add_flag("-q,--quiet", compare.quiet, "No progress display");

    std::string reportSummary, reportOutput;
    CLI::App* reportCommand = app.add_subcommand(
        "report",
        "Write the HTML page of a saved run summary (korvel group --summary) or comparison "
        "(korvel compare --json)");
    reportCommand->add_option("--summary", reportSummary, "The summary or comparison, as JSON")
        ->required()
        ->type_name("SUMMARY.json");
    reportCommand
        ->add_option("-o,--output", reportOutput,
                     "Write the page to FILE (made whole or not at all) instead of standard output")
        ->type_name("FILE.html");

    ExplainOptions explain;
    CLI::App* explainCommand = app.add_subcommand(
        "explain",
        "Show why spells grouped as they did: per episode its checks, dominant procedure, the "
        "trigger and outcome rules that selected each service line with the values that decided "
        "them, dominance and mappings, traced by the plug-in as it groups");
    AddPluginOptions(*explainCommand, explain.plugin);
    AddRequestOptions(*explainCommand, explain.requests);
    explainCommand->add_flag(
        "--json", explain.json,
        "One JSON line per input line: {\"Response\":the plug-in's answer,\"Episodes\":[...],...}");
    explainCommand->add_flag("--all", explain.all,
                             "Also every trigger and outcome rule tried that did not hold, with "
                             "the first condition that failed and the values it saw");
    explainCommand->footer(
        "The text form is for a terminal (colour only there, and not with NO_COLOR set). Lines "
        "that are not requests are reported on standard error as FILE:LINE: reason; exit "
        "status 1 then.");

    PluginOptions schema;
    bool pretty = false;
    CLI::App* schemaCommand =
        app.add_subcommand("schema", "Prepare the plug-in and print its schema document");
    AddPluginOptions(*schemaCommand, schema);
    schemaCommand->add_flag("--pretty", pretty, "Indent the document");

    ServeOptions serve;
    CLI::App* serveCommand = app.add_subcommand(
        "serve",
        "Group over HTTP: POST /group (a request as JSON, or JSON Lines of requests as "
        "application/x-ndjson), POST /explain, GET /schema, GET /health, GET /metrics, "
        "POST /reload");
    AddPluginOptions(*serveCommand, serve.plugin);
    serveCommand
        ->add_option("--listen", serve.service.listen,
                     "HOST:PORT to listen on; port 0 picks a free one, shown on standard error. "
                     "Only this machine can reach the default; put a TLS-terminating proxy in "
                     "front of it for anything wider")
        ->capture_default_str()
        ->type_name("HOST:PORT");
    serveCommand
        ->add_option("--threads", serve.service.threads,
                     "Group at most N requests at once (default: the cores it may run on)")
        ->type_name("N")
        ->check(CLI::Validator(CheckJobs, "1.." + std::to_string(kMaxJobs)));
    serveCommand
        ->add_option("--token-file", serve.tokenFile,
                     "File whose first line is a token every request must carry as "
                     "\"Authorization: Bearer TOKEN\"")
        ->type_name("FILE");
    serveCommand
        ->add_option("--max-body-bytes", serve.service.limits.maxBodyBytes,
                     "Largest request body, and largest line of a JSON Lines body (413 beyond)")
        ->capture_default_str()
        ->check(CLI::PositiveNumber)
        ->type_name("BYTES");
    serveCommand
        ->add_option("--max-header-bytes", serve.service.limits.maxHeaderBytes,
                     "Largest request header (431 beyond)")
        ->capture_default_str()
        ->check(CLI::Range(1024u, 1u << 24))
        ->type_name("BYTES");
    serveCommand
        ->add_option("--max-connections", serve.service.limits.maxConnections,
                     "Connections served at once (503 beyond)")
        ->capture_default_str()
        ->check(CLI::Range(1u, 100000u))
        ->type_name("N");
    serveCommand
        ->add_option("--request-timeout", serve.requestTimeoutSeconds,
                     "Seconds for a request to arrive, and longest wait for any read or write "
                     "of a JSON Lines body (408 beyond); also the idle time of a connection")
        ->capture_default_str()
        ->type_name("SECONDS");
    bool noAccessLog = false;
    serveCommand->add_flag("-q,--quiet", noAccessLog,
                           "No access log (one JSON line per request on standard error)");

    CLI::App* dataCommand = app.add_subcommand("data", "Build and check data directories");
    dataCommand->require_subcommand(1);
    std::string keyFile, source, destination, checkDirectory;
    bool json = false;
    bool force = false;
    DataFileCrypt::EncryptOptions encryptOptions;
    const char* cryptFooter =
        "SRC and DST are either two directories (the six data files: plain .csv files in one, "
        ".csv.enc files in the other; DST is created when missing) or single files (DST may be "
        "an existing directory, then the file keeps its name with .enc added or removed). "
        "Encryption fills each text to whole 8-byte blocks with spaces after its last line feed; "
        "decryption removes 1 to 7 trailing spaces after the last line feed, so decrypting gives "
        "back exactly the bytes encrypted. A text that does not end with a line feed is refused "
        "unless its length is already a whole number of blocks. Decrypted files are readable and "
        "writable by their owner only (mode 0600).";
    const char* encryptFooter =
        "Texts saved by spreadsheet programs are mended on the way: a UTF-8 byte-order mark at "
        "the start is dropped and CR LF line ends become LF (the plug-in would read both as "
        "part of the data); --keep-bytes encrypts the bytes exactly as they are. A data file in "
        "which a malformed row would end its table early, so that the rows after it would not "
        "be loaded, is refused with the line named, unless --force.";
    CLI::App* encryptCommand =
        dataCommand->add_subcommand("encrypt", "Encrypt plain .csv data files into .csv.enc");
    encryptCommand->footer(std::string(cryptFooter) + "\n\n" + encryptFooter);
    encryptCommand->add_option("--key-file", keyFile, kKeyHelp)->type_name("FILE");
    encryptCommand->add_option("SRC", source, "Plain file or directory")
        ->required()
        ->type_name("PATH");
    encryptCommand->add_option("DST", destination, "Encrypted file or directory")
        ->required()
        ->type_name("PATH");
    encryptCommand->add_flag(
        "--force", encryptOptions.force,
        "Replace data files that the DST directory already holds (a DST named as a file is "
        "always replaced), and encrypt also a data file in which rows would not be loaded");
    encryptCommand->add_flag("--keep-bytes", encryptOptions.keepBytes,
                             "Encrypt exactly the bytes given: keep a byte-order mark and CR LF "
                             "line ends");
    CLI::App* decryptCommand =
        dataCommand->add_subcommand("decrypt", "Decrypt .csv.enc data files back into .csv");
    decryptCommand->footer(cryptFooter);
    decryptCommand->add_option("--key-file", keyFile, kKeyHelp)->type_name("FILE");
    decryptCommand->add_option("SRC", source, "Encrypted file or directory")
        ->required()
        ->type_name("PATH");
    decryptCommand->add_option("DST", destination, "Plain file or directory")
        ->required()
        ->type_name("PATH");
    decryptCommand->add_flag("--force", force,
                             "Write the files even when they decrypt to control characters, "
                             "as a wrong key gives");
    CLI::App* checkCommand = dataCommand->add_subcommand(
        "check",
        "Load a data directory as the plug-in does and report per table what was read, where "
        "and why reading stopped, skipped rows, load errors, what each mode lacks and what would "
        "make results silently poor (service lines without output code, programme of care or "
        "rank, unused lists and rules, rules on fields no mode supplies, spreadsheet line ends); "
        "exit status 1 when preparation would fail or rows would not be loaded");
    checkCommand->add_option("--key-file", keyFile, kKeyHelp)->type_name("FILE");
    checkCommand->add_option("DIR", checkDirectory, "The data directory")
        ->required()
        ->type_name("DIR");
    checkCommand->add_flag("--json", json, "Machine-readable output");
    std::string lookupDirectory, ruleName, findCode;
    CLI::App* ruleCommand = dataCommand->add_subcommand(
        "rule",
        "Show a rule of RuleDefs: its conditions, the code lists they name (size and first "
        "codes) and the trigger rows that use it");
    ruleCommand->add_option("--data", lookupDirectory, "The data directory")
        ->required()
        ->type_name("DIR");
    ruleCommand->add_option("--key-file", keyFile, kKeyHelp)->type_name("FILE");
    ruleCommand->add_option("NAME", ruleName, "The rule's name, exactly")->required();
    CLI::App* listsCommand = dataCommand->add_subcommand(
        "lists",
        "List the code lists and validation lists with their sizes, or those holding a code");
    listsCommand->add_option("--data", lookupDirectory, "The data directory")
        ->required()
        ->type_name("DIR");
    listsCommand->add_option("--key-file", keyFile, kKeyHelp)->type_name("FILE");
    listsCommand->add_option("--find", findCode, "Only the lists that hold this code, exactly")
        ->type_name("CODE");

    // Hints name the command as it was started, so that they run as printed.
    if (argc > 0 && argv[0] != nullptr) {
        for (PluginOptions* options :
             {&group.plugin, &schema, &explain.plugin, &compare.oldData, &compare.newData}) {
            options->program = argv[0];
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? kExitOk : kExitSetupError;
    }

    try {
        if (groupCommand->parsed()) {
            return RunGroup(group);
        }
        if (compareCommand->parsed()) {
            compare.newData.pluginPath = compare.oldData.pluginPath;
            return RunCompare(compare);
        }
        if (reportCommand->parsed()) {
            return RunReport(reportSummary, reportOutput);
        }
        if (explainCommand->parsed()) {
            return RunExplain(explain);
        }
        if (ruleCommand->parsed()) {
            return RunDataRule(keyFile, lookupDirectory, ruleName);
        }
        if (listsCommand->parsed()) {
            return RunDataLists(keyFile, lookupDirectory,
                                listsCommand->count("--find") > 0
                                    ? std::optional<std::string>(findCode)
                                    : std::nullopt);
        }
        if (serveCommand->parsed()) {
            serve.service.accessLog = !noAccessLog;
            return RunServe(serve);
        }
        if (schemaCommand->parsed()) {
            return RunSchema(schema, pretty);
        }
        if (encryptCommand->parsed()) {
            return RunDataEncrypt(keyFile, source, destination, encryptOptions);
        }
        if (decryptCommand->parsed()) {
            return RunDataDecrypt(keyFile, source, destination, force);
        }
        if (checkCommand->parsed()) {
            return RunDataCheck(keyFile, checkDirectory, json);
        }
    } catch (const SetupError& error) {
        std::fprintf(stderr, "korvel: %s\n", error.what());
        return kExitSetupError;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "korvel: %s\n", error.what());
        return kExitSetupError;
    }
    return kExitSetupError;
}
