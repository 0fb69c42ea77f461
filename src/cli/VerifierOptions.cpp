/*
 * Turns argv into a VerifierOptions or an exit status. Options are bound to the fields of one
 * local object, so parsing writes straight into it and whatever was not given keeps its default.
 * The arguments are first rewritten so that an empty value survives, then parsed, then checked for
 * combinations that do not belong together. Those checks throw the same kind of error as CLI11
 * does, so one handler prints the message and picks the status. The format word becomes its enum
 * only once all of that has passed.
 */
#include "VerifierOptions.h"

#include "ExitCode.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#ifndef PELMATIC_VERSION
// Stands in when the build defines no version; a definition must be a string, since it is appended
// to the --version text.
#define PELMATIC_VERSION "unknown"
#endif

namespace pelmatic::cli {

// Plain text that nothing ties to the code: the statuses, column names and limits quoted here have
// to be changed by hand along with what they describe.
std::string helpFooter() {
    return R"(Exit status:
  0  answered: the service answered with well-formed XML (for a batch: every record)
  1  batch not complete: some records failed, or the run was interrupted before every record
     was sent (--resume finishes it)
  2  usage error: options, input file or header that cannot be used; nothing was sent
  3  endpoint refused: the endpoint is not one of the accepted addresses; nothing was sent
  4  service not reached: no connection, or the answer did not arrive whole
  5  answer not well-formed XML
  6  the results file could not be written (a full disk, for one)
  7  the answer is too large for the memory budget, or memory ran out reading it

Every status but 0 comes with a message on standard error.

One record: every field is optional and empty when not given, and is sent exactly as given
(use --field=VALUE for a value that starts with a dash; --field= is the empty value). The
answer goes to standard output, messages to standard error.

A batch (--batch IN.csv --out OUT.csv; "-" for standard input or output) reads CSV (RFC 4180,
UTF-8 unless --input-encoding names another, a leading byte order mark allowed) whose header
names its columns by the record's element names: CustomerID Phone FullName Company Address
Address2 Suite City State Zip Plus4. Other columns are carried through; a column named as one
of these but for case or spaces around it is an error. A row over 1 MiB, or with a NUL or a
byte that is not text in the input's encoding, is reported with its line and not sent; a quoted
field may hold line breaks. OUT.csv holds the input's columns, then one column per element name of the answer's
record (named "answer.NAME" when the input has a column NAME), then "outcome" and "message".
Lines are in input order, each written as soon as it and every record before it have finished;
up to 256 records a job (at least 4096) may wait behind a slow one. --resume continues after the
last line written: a record whose result was written is never sent again (with --retry-failed,
those whose outcome was a failure are sent again); records that were in flight when a run was
killed are sent again. --retries N sends a record again, after 0.5 s doubling up to 30 s with
jitter, or after the Retry-After the service asked for (up to 300 s), when the service was
not reached or answered 429, 502, 503 or 504. Ctrl+C stops taking records, lets those in flight
finish for up to a second, and exits.
)";
}

namespace {

// A number from least to most (or above least, when least is not included). CLI11's ranges let
// "nan" through, and a number of seconds too large for the clock overflows it.
CLI::Validator numberWithin(double least, double most, bool leastIncluded = true) {
    // Built once and captured by copy below, so the validator does not depend on this call's
    // locals after it returns.
    const std::string interval = (leastIncluded ? "[" : "(") + CLI::detail::to_string(least) +
                                 ", " + CLI::detail::to_string(most) + "]";
    // CLI11 takes an empty string from a validator as acceptance and anything else as the error
    // message.
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            // The comparisons are negated on purpose. Every ordered comparison with nan is false,
            // so !(value <= most) rejects it where value > most would let it through. With least 0
            // not included, "0" is refused and "0.5" passes.
            double value = 0;
            if (!CLI::detail::lexical_cast(text, value) ||
                !(leastIncluded ? value >= least : value > least) || !(value <= most))
                return "Value " + text + " is not a number in " + interval;
            return {};
        },
        leastIncluded ? "in " + interval : "POSITIVE");
}

// Seconds the clock can count, with room to spare: more than thirty years.
constexpr double mostSeconds = 1e9;

}  // namespace

// The App holds references to options and format, so both have to stay in place until parsing is
// over; the options are moved out only at the very end.
ParsedCommandLine parseCommandLine(int argc, const char* const* argv,
                                   const std::string& primaryEndpoint, std::ostream& out,
                                   std::ostream& err) {
    VerifierOptions options;
    // Set before parsing, so it remains the endpoint when --endpoint is not given. Whether a given
    // address is accepted is not checked in this function.
    options.fields.endpointUrl = primaryEndpoint;

    CLI::App app(
        "pelmatic-verify: verifies contact data with the Pelmatic verification service, "
        "one record from the options or a whole CSV file of records.",
        "pelmatic-verify");
    app.set_version_flag("--version", std::string("pelmatic-verify ") + PELMATIC_VERSION);
    app.footer(helpFooter());
    app.get_formatter()->column_width(30);

    InputFieldSet& f = options.fields;
    struct RecordOption {
        const char* name;
        std::string* value;
        const char* element;
    };
    // Each row ties an option to the field it fills and to the element named in its help text. A
    // new record field needs a row here, and through the list below it is then refused with
    // --batch as well.
    const RecordOption recordOptions[] = {
        {"--customer-id", &f.customerId, "CustomerID"},
        {"--phone", &f.phone, "Phone"},
        {"--full-name", &f.fullName, "FullName"},
        {"--company", &f.company, "Company"},
        {"--address", &f.address, "Address"},
        {"--address2", &f.address2, "Address2"},
        {"--suite", &f.suite, "Suite"},
        {"--city", &f.city, "City"},
        {"--state", &f.state, "State"},
        {"--zip", &f.zip, "Zip"},
        {"--plus4", &f.plus4, "Plus4"},
    };
    static const char* const recordGroup = "One record";
    // Kept for the check after parsing. The App owns the options, so these pointers are valid for
    // as long as it lives.
    std::vector<CLI::Option*> recordOptionList;
    for (const RecordOption& option : recordOptions)
        recordOptionList.push_back(
            app.add_option(option.name, *option.value,
                           std::string("the request's ") + option.element + ", exactly as given")
                ->type_name("TEXT")
                ->group(recordGroup));

    app.add_option("--endpoint", f.endpointUrl,
                   "where to send the records: one of the accepted addresses, written exactly")
        ->type_name("URL")
        ->default_str(primaryEndpoint);
    // Parsed as a word and turned into the enum after the checks. The initial value is the real
    // default; default_str only sets what --help shows.
    std::string format = "tree";
    CLI::Option* formatOption =
        app.add_option("--format", format,
                       "how the answer is shown: tree (as the window's tree, indented), xml (its "
                       "text as decoded), json (its record's fields as one object)")
            ->check(CLI::IsMember({"tree", "xml", "json"}))
            ->default_str("tree")
            ->group(recordGroup);
    CLI::Option* printOption = app.add_flag("--print-request", options.printRequest,
                                            "print the composed request document and send nothing")
                                   ->group(recordGroup);

    static const char* const batchGroup = "A batch";
    CLI::Option* batchOption =
        app.add_option("--batch", options.batchPath, "verify every record of this CSV file")
            ->type_name("IN.csv")
            ->group(batchGroup);
    CLI::Option* outOption =
        app.add_option("--out", options.outPath, "write the results to this CSV file")
            ->type_name("OUT.csv")
            ->group(batchGroup);
    // The "4" is only help text: the default itself is the initial value of jobs in
    // VerifierOptions, and the two must be changed together. The lower bound is spelled as a
    // size_t because Range needs both ends to be of one type.
    CLI::Option* jobsOption = app.add_option("--jobs", options.jobs, "transfers at once (1 to 64)")
                                  ->check(CLI::Range(std::size_t{1}, maxJobs))
                                  ->default_str("4")
                                  ->group(batchGroup);
    CLI::Option* resumeOption =
        app.add_flag("--resume", options.resume,
                     "continue OUT.csv after its last record, sending none of those again")
            ->group(batchGroup);
    CLI::Option* retryFailedOption =
        app.add_flag("--retry-failed", options.retryFailed,
                     "with --resume: send again the records whose outcome was a failure")
            ->group(batchGroup);
    CLI::Option* encodingOption =
        app.add_option("--input-encoding", options.inputEncoding,
                       "the encoding of IN.csv, any that iconv knows (default UTF-8)")
            ->type_name("NAME")
            ->group(batchGroup);
    // The lower limit is the reciprocal of the longest wait: a rate just above 1e-9 a second means
    // just under 1e9 seconds between records. Zero is refused, since in the options it means no
    // limit.
    CLI::Option* rateOption =
        app.add_option("--rate", options.rate,
                       "at most this many records a second, all jobs together")
            ->check(numberWithin(1 / mostSeconds, 1e9, false))
            ->type_name("N")
            ->group(batchGroup);
    CLI::Option* retriesOption =
        app.add_option("--retries", options.retries,
                       "send a record again up to N times when it may succeed later")
            ->check(CLI::Range(0u, 100u))
            ->default_str("0")
            ->group(batchGroup);
    CLI::Option* overwriteOption =
        app.add_flag("--overwrite", options.overwrite,
                     "replace an existing OUT.csv (without it, an existing file is refused)")
            ->group(batchGroup);

    static const char* const boundsGroup = "Bounds and trust";
    // The defaults shown for the three times are text only. Their fields are optionals that stay
    // empty when the option is not given, which lets later code tell "not given" from a given 30.
    app.add_option("--connect-timeout", options.connectTimeout,
                   "seconds to wait for the connection, TLS included")
        ->check(numberWithin(0, mostSeconds, false))
        ->default_str("30")
        ->group(boundsGroup);
    app.add_option("--stall", options.stall,
                   "give up on an answer slower than one byte a second for this many seconds")
        ->check(numberWithin(1, 1e6))
        ->default_str("60")
        ->group(boundsGroup);
    app.add_option("--max-time", options.maxTime, "seconds one exchange may take in all")
        ->check(numberWithin(0, mostSeconds, false))
        ->default_str("600")
        ->group(boundsGroup);
    // The file's existence is checked while parsing, so a mistyped path is a usage error before
    // anything is sent.
    app.add_option("--cacert", options.cacert,
                   "also trust the certificate authorities of this PEM file")
        ->check(CLI::ExistingFile)
        ->type_name("FILE")
        ->group(boundsGroup);

    // "--name=" is the empty value, as it reads; CLI11 would take the next argument instead.
    std::vector<std::string> arguments;
    // Starts at 1 because the parse overload that takes a vector expects no program name.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Matches only when the sole equals sign is the last character. "--phone=" is split into
        // "--phone" and an empty argument, while "--phone=a=" has an earlier one and passes
        // through whole. The size test leaves out "--=", which has no name.
        if (argument.size() > 3 && argument.starts_with("--") && argument.ends_with('=') &&
            argument.find('=') == argument.size() - 1) {
            arguments.emplace_back(argument.substr(0, argument.size() - 1));
            arguments.emplace_back();
        } else {
            arguments.emplace_back(argument);
        }
    }
    // CLI11 takes a vector's arguments from the back, so they are handed over last first: --phone
    // "" --city X becomes X --city "" --phone.
    std::reverse(arguments.begin(), arguments.end());

    try {
        app.parse(arguments);
        // Checked here rather than declared to CLI11, which would list every pair in --help.
        const bool batch = batchOption->count() > 0;
        // "--batch=" names no file: read as one record, it would send an empty one.
        if (batch && options.batchPath.empty())
            throw CLI::ValidationError("--batch needs a file name (- for standard input)");
        // Tested ahead of the mode checks, so an empty --out gets this message with or without
        // --batch.
        if (outOption->count() > 0 && options.outPath.empty())
            throw CLI::ValidationError("--out needs a file name (- for standard output)");
        if (batch && outOption->count() == 0)
            throw CLI::ValidationError("--batch needs --out: where to write the results");
        // Goes by whether an option was given, not by its value: --jobs 4 without --batch is
        // refused although 4 is the default.
        if (!batch) {
            for (CLI::Option* option :
                 {outOption, jobsOption, resumeOption, overwriteOption, retryFailedOption,
                  encodingOption, rateOption, retriesOption})
                if (option->count() > 0)
                    throw CLI::ValidationError(option->get_name() +
                                               " is for a batch: it needs --batch");
        } else {
            for (CLI::Option* option : recordOptionList)
                if (option->count() > 0)
                    throw CLI::ValidationError(option->get_name() +
                                               " is for one record: a batch takes its records "
                                               "from the --batch file");
            // --endpoint and the bounds are in none of these lists, as they apply to both modes.
            for (CLI::Option* option : {formatOption, printOption})
                if (option->count() > 0)
                    throw CLI::ValidationError(option->get_name() + " is for one record");
        }
        if (resumeOption->count() > 0 && overwriteOption->count() > 0)
            throw CLI::ValidationError("--resume and --overwrite cannot go together");
        if (retryFailedOption->count() > 0 && resumeOption->count() == 0)
            throw CLI::ValidationError("--retry-failed goes with --resume");
        // By now --resume implies --batch, and --batch implies a non-empty --out, so outPath holds
        // a real choice here.
        if (resumeOption->count() > 0 && options.outPath == standardStream)
            throw CLI::ValidationError(
                "--resume needs a results file: standard output cannot be read back");
    } catch (const CLI::ParseError& error) {
        // --help and --version also arrive as a ParseError, with exit code 0. That is how they are
        // told from real errors, whose CLI11 codes are all replaced by UsageError.
        const bool usage = error.get_exit_code() != 0;
        // Prints help and version to out and error messages to err; its return value is dropped in
        // favour of the program's own statuses.
        app.exit(error, out, err);
        return {std::nullopt, usage ? toStatus(ExitCode::UsageError) : 0};
    }
    // IsMember has let only three words through, so what is neither xml nor json is tree.
    options.format = format == "xml"    ? AnswerFormat::Xml
                     : format == "json" ? AnswerFormat::Json
                                        : AnswerFormat::Tree;
    // The move is spelled out because options goes into a member of the returned struct, where a
    // plain name would be copied.
    return {std::move(options), 0};
}

}  // namespace pelmatic::cli
