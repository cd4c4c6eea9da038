// The command line: which command, its arguments and options, the help texts. The parsing
// is CLI11's (bundled short options, values attached or separate, "--"); the texts, the
// argument counts and what each option means are ours.

#include "Cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include "Commands.h"
#include "Streams.h"

namespace cli {
namespace {

// One row of an option table, read twice: PrintOptions turns it into help text and Declare into a
// parser rule, so both come from the same entry. The long name is also the key under which Parsed
// files the option, so a lookup such as switches.count("--json") must spell it exactly as the row
// does; a misspelt lookup still compiles and reads as "not given".
struct OptionSpec {
    const char* shortName;  // "-o", or null
    const char* longName;   // "--output"
    // Decides where the option lands: with a name here its text goes to Parsed::values, with null
    // the bare fact that it was given goes to Parsed::switches.
    const char* value;      // the value's name in the help ("DIR"); null for a switch
    // May hold line breaks; PrintOptions indents what follows them, so the text itself carries no
    // padding.
    const char* help;
};

// Ties a row of Commands() to its case in Dispatch. A new command needs both: without a case it
// would parse, then end in the bare kExitUsage after the switch, with no message. kHelp is
// answered by Run before Dispatch is reached.
enum class CommandId {
    kAdd,
    kList,
    kInfo,
    kRemove,
    kRename,
    kExtract,
    kPreview,
    kThumbnail,
    kVerify,
    kSalvage,
    kPack,
    kDemo,
    kHelp
};

// The largest size_t, so the check args.size() > maxArgs in Run cannot be true for it and needs no
// special case for commands that take a list.
constexpr size_t kAnyCount = size_t(-1);

// Everything known about a command apart from its code. The parser, both help printers and the
// argument check in Run all work from it, so changing a row changes what is accepted as well as
// what is printed.
struct CommandSpec {
    CommandId id;
    const char* name;
    const char* synopsis;  // what follows the command name
    const char* summary;   // one line for the command list
    // Ends with a line break, because PrintCommandHelp goes straight on with "\nOptions:", which
    // then gives one blank line between the two.
    const char* details;   // the command's own help, after its usage line
    std::vector<OptionSpec> options;
    // More than a courtesy to the user: Dispatch and its helpers index the arguments without
    // checking. Rename reads a[2], for instance, and relies on the 3 in its row; lowering a
    // minimum means looking at those indexes too.
    size_t minArgs;
    size_t maxArgs;
};

// Declared on the program itself instead of on each command, so the command rows leave them out.
// All are switches without a value, and Parse copies each into the bool of Parsed that belongs to
// it.
const std::vector<OptionSpec> kCommonOptions = {
    {nullptr, "--yes", nullptr, "answer yes to the questions the archive operations ask"},
    {nullptr, "--no", nullptr,
     "answer no to them (without either, a question is shown\n"
     "and answered no)"},
    {"-v", "--verbose", nullptr,
     "show what is being done (\"Adding ...\") and details\nafter each error"},
    {"-q", "--quiet", nullptr, "no progress bar"},
    {"-h", "--help", nullptr, "show the help and exit"},
    {nullptr, "--version", nullptr, "show the version and exit"},
};

// The table is built on the first call and then stays in place until the program ends.
// FindCommand, Parse and Parsed::command hand around pointers to its rows and depend on that. The
// order of the rows is the order of the command list in the help.
const std::vector<CommandSpec>& Commands() {
    static const std::vector<CommandSpec> commands = {
        {CommandId::kAdd,
         "add",
         "ARCHIVE FILE...",
         "add mesh files, merge VNX archives",
         "Adds each mesh file (STL, OBJ, PLY, 3MF) as a new part of ARCHIVE and merges\n"
         "the parts of each VNX archive into it, then writes ARCHIVE once. ARCHIVE must\n"
         "end in .vnx; it is created when it does not exist. A FILE of \"-\" is one STL\n"
         "file read from standard input. Each build item of a 3MF file is a part named\n"
         "after its object; with --split so is each group or object of an OBJ file.\n"
         "A part takes its file's name; when the archive already has a\n"
         "part of that name (compared without case), the new one is named \" (2)\",\n"
         "\" (3)\", ... unless --replace or --skip-existing says otherwise (for STL files;\n"
         "parts merged from archives are always named so). After a file fails, the\n"
         "question whether to go on with the others is answered by --yes / --no (without\n"
         "either: no). While another program changes ARCHIVE, this waits for it.\n",
         {{nullptr, "--replace", nullptr, "an STL file replaces the part of its name"},
          {nullptr, "--skip-existing", nullptr,
           "an STL file whose name the archive has is left out\n(and said so)"},
          {nullptr, "--name", "NAME", "the part name of standard input (default: stdin)"},
          {nullptr, "--split", nullptr, "each group or object of an OBJ file is a part of its own"},
          {nullptr, "--no-wait", nullptr, "fail at once when another program is changing ARCHIVE"},
          {"-j", "--jobs", "N",
           "threads to work on (default: the processors; 1 works\nthrough the files and parts one "
           "at a time)"}},
         2,
         kAnyCount},
        {CommandId::kList,
         "list",
         "ARCHIVE",
         "show the parts of an archive",
         "Shows one row per part: its name, its size as a binary STL file, the bytes it\n"
         "takes in the archive (Packed), the ratio of the two, and its triangles; then the\n"
         "total triangles and the memory the viewer needs to load the archive.\n"
         "--bytes prints one line per part instead, the five columns separated by tabs,\n"
         "numbers without grouping (the ratio in percent) and no header; --json prints\n"
         "one JSON object: archive, parts (name, size, packed, ratio as a fraction,\n"
         "triangles), total_triangles, memory_bytes and memory_estimate.\n",
         {{nullptr, "--json", nullptr, "one JSON object"},
          {nullptr, "--bytes", nullptr, "tab-separated plain numbers, for scripts"}},
         1,
         1},
        {CommandId::kInfo,
         "info",
         "ARCHIVE NAME",
         "show the properties of one part",
         "Shows what the desktop program's properties show of the part NAME (compared\n"
         "without case): its triangles and vertices, the size of its bounding box along x,\n"
         "y and z in file units, its volume and surface area, its shells (sets of facets\n"
         "joined along their edges), whether its surface is closed (how many edges only\n"
         "one facet has otherwise) and how many edges three or more facets share, its\n"
         "size as a binary STL file, the bytes it takes in the archive and the ratio.\n"
         "--json prints one JSON object with the same figures as plain numbers.\n",
         {{nullptr, "--json", nullptr, "one JSON object"}},
         2,
         2},
        {CommandId::kRemove,
         "remove",
         "ARCHIVE NAME...",
         "remove parts by name",
         "Removes the named parts from ARCHIVE (names are compared without regard to case)\n"
         "and writes it. A name that is not in the archive is reported and the others are\n"
         "still removed. While another program changes ARCHIVE, this waits for it.\n",
         {{nullptr, "--no-wait", nullptr, "fail at once when another program is changing ARCHIVE"},
          {"-j", "--jobs", "N",
           "threads to work on (default: the processors; 1 works\nthrough the files and parts one "
           "at a time)"}},
         2,
         kAnyCount},
        {CommandId::kRename,
         "rename",
         "ARCHIVE OLD NEW",
         "give a part another name",
         "Gives the part OLD of ARCHIVE (compared without regard to case) the name NEW and\n"
         "writes it. NEW must not be the name of another part of ARCHIVE (again without\n"
         "regard to case); only the case of OLD itself may change. While another program\n"
         "changes ARCHIVE, this waits for it.\n",
         {{nullptr, "--no-wait", nullptr, "fail at once when another program is changing ARCHIVE"}},
         3,
         3},
        {CommandId::kExtract,
         "extract",
         "ARCHIVE [NAME...] -o DIR",
         "write parts back as STL files",
         "Writes every part of ARCHIVE, or the named ones, as an STL file into DIR\n"
         "(created when missing). File names are made from the part names: \"/\" and\n"
         "control characters become \"_\", leading dots and dashes are dropped, long\n"
         "names are cut, the format's extension is appended and names that would\n"
         "collide get \"_2\", \"_3\", ... An existing file is never written over without\n"
         "--force. --format chooses the file format: stl (binary, the default),\n"
         "stl-ascii, obj, ply (both keep the welded vertices) or 3mf.\n"
         "With -o - the one part named is written to standard output (binary STL only\n"
         "when that is no terminal, or with --force). With --salvage a damaged archive\n"
         "gives the parts that can be recovered intact, and the lost ones are named\n"
         "(exit 1).\n",
         {{"-o", "--output", "DIR", "the folder to write into, or - (required)"},
          {nullptr, "--ascii", nullptr, "write ASCII STL instead of binary (--format stl-ascii)"},
          {nullptr, "--format", "FORMAT", "stl, stl-ascii, obj, ply or 3mf (default: stl)"},
          {nullptr, "--salvage", nullptr, "write what can be recovered of a damaged archive"},
          {nullptr, "--force", nullptr, "replace files that exist"},
          {"-j", "--jobs", "N",
           "threads to work on (default: the processors; 1 works\nthrough the files and parts one "
           "at a time)"}},
         1,
         kAnyCount},
        {CommandId::kPreview,
         "preview",
         "ARCHIVE NAME -o FILE.png",
         "save a part's preview as PNG",
         "Saves the preview image of the named part, 400 x 400 pixels (67 x 67 with\n"
         "--small), as a PNG file, or on standard output with -o -. An existing file is\n"
         "replaced only when it is a PNG image (or with --force), and never when it is\n"
         "the archive itself.\n",
         {{"-o", "--output", "FILE.png", "the image file to write, or - (required)"},
          {nullptr, "--small", nullptr, "the small preview (the thumbnail of the parts list)"},
          {nullptr, "--force", nullptr, "replace an existing file that is not a PNG image"}},
         2,
         2},
        {CommandId::kThumbnail,
         "thumbnail",
         "[-s SIZE] INPUT OUTPUT.png",
         "draw a thumbnail for the file manager",
         "Draws a SIZE x SIZE picture of INPUT as a PNG file, for the file manager's\n"
         "thumbnailer convention (\"trivault-cli thumbnail -s %s %i %o\"). INPUT is an STL\n"
         "file or a VNX archive, as a path or a file:// URI; of an archive, its first part\n"
         "in list order is drawn. Inputs larger than the limit are refused unread, and so\n"
         "are archives that say they unpack to more than it. Whatever the input, it gives\n"
         "up (exit 1, no OUTPUT) after --timeout or beyond --max-memory. OUTPUT is replaced\n"
         "only when it is a PNG image (or with --force), and never when it is INPUT; an\n"
         "OUTPUT of - is standard output.\n",
         {{"-s", "--size", "SIZE", "width and height in pixels, 16 to 1024 (default 128)"},
          {nullptr, "--max-input", "BYTES",
           "the largest input read, with an optional K, M or G\n(default 64M)"},
          {nullptr, "--max-triangles", "N",
           "refuse a mesh of more triangles, before decoding it\n(default 5000000)"},
          {nullptr, "--timeout", "SECONDS", "give up after this long (default 10)"},
          {nullptr, "--max-memory", "BYTES", "give up rather than take more memory (default 2G)"},
          {nullptr, "--force", nullptr, "replace an existing file that is not a PNG image"}},
         2,
         2},
        {CommandId::kVerify,
         "verify",
         "ARCHIVE",
         "decode every part and check it",
         "Opens ARCHIVE, decodes every part's mesh again and checks its triangle count\n"
         "against the part list and that it codes back to the same mesh; prints one line\n"
         "per part and a summary (with --json, one JSON object: archive, parts with\n"
         "name, triangles, ok and error, verified, failed). Exits with 1 when any part\n"
         "fails.\n",
         {{nullptr, "--json", nullptr, "one JSON object"}},
         1,
         1},
        {CommandId::kSalvage,
         "salvage",
         "DAMAGED.vnx -o REPAIRED.vnx",
         "recover the intact parts of a damaged archive",
         "Reads what can be proven right of a damaged archive and writes every part that\n"
         "lies wholly in it, as it was stored, into a new archive REPAIRED.vnx; names\n"
         "each part lost (one line each on the error output) and sums up. Exits with 1\n"
         "when any part is lost, 0 when none is. The damaged archive is never written\n"
         "to; an existing REPAIRED.vnx is replaced only with --force.\n",
         {{"-o", "--output", "FILE", "the new archive, REPAIRED.vnx (required)"},
          {nullptr, "--force", nullptr, "replace an archive that exists"}},
         1,
         1},
        {CommandId::kPack,
         "pack",
         "-o DIR [-j N] FILE...",
         "pack each STL file into an archive of its own",
         "Packs each STL file into an archive of its own, DIR/NAME.vnx (DIR is created\n"
         "when missing; names are made from the file names as extract makes them, unique\n"
         "in the batch). N files are packed at once, each in a process of its own; one\n"
         "progress bar stands for the whole batch. A file that fails does not stop the\n"
         "others. Prints how many files were packed and failed and the bytes read and\n"
         "written; exits with 1 when any file failed. An existing archive is replaced\n"
         "only with --force.\n",
         {{"-o", "--output", "DIR", "the folder of the archives (required)"},
          {"-j", "--jobs", "N", "files packed at once (default: the processors)"},
          {nullptr, "--force", nullptr, "replace archives that exist"}},
         1,
         kAnyCount},
        {CommandId::kDemo,
         "demo",
         "[-o DIR]",
         "pack the bundled samples and draw their previews",
         "Packs the sample parts that come with the program (share/trivault/samples of\n"
         "an installed program, the \"samples\" folder beside it in a build tree, or the\n"
         "folder named by $TRIVAULT_SAMPLES) into DIR/samples.vnx, made anew each run,\n"
         "lists the archive and writes each part's preview as DIR/NAME.png.\n",
         {{"-o", "--output", "DIR", "the folder to write into (default: trivault-demo)"}},
         0,
         0},
        {CommandId::kHelp,
         "help",
         "[COMMAND]",
         "show the help of a command",
         "Shows the help of COMMAND, or of the program.\n",
         {},
         0,
         1},
    };
    return commands;
}

// Looks up the argument of "help COMMAND"; the command of the line itself is matched by CLI11. The
// comparison is exact, with case, and null means there is no such command.
const CommandSpec* FindCommand(std::string_view name) {
    for (const CommandSpec& c : Commands())
        if (name == c.name) return &c;
    return nullptr;
}

// Prints two columns. The left one is 2 spaces, 22 characters and 2 spaces wide, so help texts
// start after 26 characters. A longer left side is not cut but pushes its first help line to the
// right, out of line with the ones below it; "--max-memory BYTES" with its indent fills the 22
// exactly.
void PrintOptions(std::FILE* out, const std::vector<OptionSpec>& options) {
    for (const OptionSpec& o : options) {
        // Four spaces stand in for a missing "-o, ", which keeps all long names in one column.
        std::string left = o.shortName ? std::string(o.shortName) + ", " + o.longName
                                       : std::string("    ") + o.longName;
        if (o.value) left += std::string(" ") + o.value;
        // A copy, since the loop inserts into it. The 26 spaces are the width of the left column
        // in the format below, and the step of 27 passes the line break and those spaces, so the
        // next search begins at the first character of the following line.
        std::string help = o.help;
        // Continuation lines of a help text line up under its first line.
        for (size_t at = 0; (at = help.find('\n', at)) != std::string::npos; at += 27)
            help.insert(at + 1, std::string(26, ' '));
        std::fprintf(out, "  %-22s  %s\n", left.c_str(), help.c_str());
    }
}

// Takes the stream because it serves two cases: help that was asked for goes to the output, while
// a start without any arguments gets the same text on the error stream.
void PrintProgramHelp(std::FILE* out) {
    std::fputs(
        "Usage: trivault-cli COMMAND [OPTIONS] [ARGUMENTS]\n"
        "\n"
        "Packs STL meshes into VNX archives without loss, lists, checks and takes them\n"
        "out again, and draws previews and thumbnails.\n"
        "\n"
        "Commands:\n",
        out);
    for (const CommandSpec& c : Commands()) {
        // The column is 36 wide, which "thumbnail [-s SIZE] INPUT OUTPUT.png" fills to the last
        // character. A longer synopsis would push its summary out of line.
        const std::string left = std::string(c.name) + " " + c.synopsis;
        std::fprintf(out, "  %-36s  %s\n", left.c_str(), c.summary);
    }
    std::fputs("\nOptions of every command:\n", out);
    PrintOptions(out, kCommonOptions);
    std::fputs(
        "\n'trivault-cli help COMMAND' or 'trivault-cli COMMAND --help' shows a command's help.\n"
        "A file name of - is standard input or output where a command says so.\n"
        "Exit status: 0 success, 1 a file failed, 2 a usage error.\n",
        out);
}

// The usage line is put together from name and synopsis, so the details text begins after it and
// does not repeat it. A command with no options of its own, such as help, gets no empty "Options:"
// section.
void PrintCommandHelp(std::FILE* out, const CommandSpec& c) {
    std::fprintf(out, "Usage: trivault-cli %s %s\n\n%s", c.name, c.synopsis, c.details);
    if (!c.options.empty()) {
        std::fputs("\nOptions:\n", out);
        PrintOptions(out, c.options);
    }
    std::fputs("\nOptions of every command:\n", out);
    PrintOptions(out, kCommonOptions);
}

// A usage error: what was wrong and where to read more. Returns kExitUsage.
int Usage(std::FILE* err, const CommandSpec* command, const std::string& what) {
    // With a command the hint reads "Try 'trivault-cli add --help'.", and with null "Try
    // 'trivault-cli --help'."; the third %s is the space needed only in the first case.
    std::fprintf(err, "trivault-cli: %s\nTry 'trivault-cli %s%s--help'.\n", what.c_str(),
                 command ? command->name : "", command ? " " : "");
    // Returned so that callers can write "return Usage(...)" and report and leave in one
    // statement.
    return kExitUsage;
}

// What Parse found, still as text. Numbers and formats are converted later, in Run, Dispatch and
// the helpers, where a bad value can be reported together with the command it was meant for.
struct Parsed {
    // Stays null when the line names no command, which is allowed for --help and --version; Run
    // refuses it for anything else.
    const CommandSpec* command = nullptr;
    // The command's arguments in the order given, without the command's name. CLI11 fills it
    // during the parse, and the words after "--" are appended afterwards.
    std::vector<std::string> args;
    // std::less<> lets ValueOr search with a string_view without building a string for the key.
    std::map<std::string, std::string, std::less<>> values;  // by long name
    std::set<std::string, std::less<>> switches;             // by long name
    bool help = false;
    bool version = false;
    bool yes = false;
    bool no = false;
    bool verbose = false;
    bool quiet = false;
};

// Declares `spec` on `app`: what it sets lands in `p` under its long name.
void Declare(CLI::App& app, const OptionSpec& spec, Parsed* p) {
    // CLI11 takes the alternatives in one string separated by commas, here "-o,--output".
    const std::string names = spec.shortName ? std::string(spec.shortName) + "," + spec.longName
                                             : std::string(spec.longName);
    // A string of its own that the callbacks copy, because they run later, inside app.parse, when
    // this function has returned. They also keep the pointer p, so the Parsed object has to stay
    // where it is until the parse is over.
    const std::string key = spec.longName;
    if (spec.value) {
        app.add_option_function<std::string>(
               names, [p, key](const std::string& v) { p->values[key] = v; }, spec.help)
            ->type_name(spec.value);
    } else {
        // A switch given twice is simply inserted twice into a set. Disabling the override makes
        // CLI11 reject "--json=x", an error that Problem puts into our words.
        app.add_flag_callback(
               names, [p, key] { p->switches.insert(key); }, spec.help)
            ->disable_flag_override();
    }
}

// The words of a CLI11 error as one line of ours: which option, and what is wrong with it.
std::string Problem(const CLI::ParseError& e) {
    // Recognises two CLI11 errors by their wording. If a CLI11 release words them differently,
    // nothing breaks: the message falls through to the end and is shown as CLI11 wrote it.
    std::string what = e.what();
    if (const size_t at = what.find(" was given a disallowed flag override");
        at != std::string::npos) {
        std::string name = what.substr(0, at);
        // The name may come without its dashes: "json" becomes "--json". Searching backwards from
        // position 0 tests the first character only.
        if (name.rfind('-', 0) != 0) name = "--" + name;
        return "option '" + name + "' takes no value";
    }
    // Turns a text such as "--output: 1 required DIR missing" into "option '--output' needs a
    // value". All three marks have to be there, so that other messages containing a colon are left
    // as they are.
    if (const size_t colon = what.find(':'); colon != std::string::npos &&
                                             what.find("required") != std::string::npos &&
                                             what.find("missing") != std::string::npos)
        return "option '" + what.substr(0, colon) + "' needs a value";
    return what;
}

// Fills `p` from `args`; on a usage error prints it and returns false with `*code` set.
bool Parse(const std::vector<std::string>& args, std::FILE* err, Parsed* p, int* code) {
    // Lives only for this call. The settings up to the option defaults come before the commands
    // are added, because in CLI11 a subcommand takes them over from its parent at the moment it is
    // created.
    CLI::App app("", "trivault-cli");
    // Options of every command may come before or after the command's name; whatever no
    // command knows is collected and named in the error.
    app.fallthrough();
    app.allow_extras();
    // Removes CLI11's built-in help flag. Otherwise declaring our own "-h,--help" below would
    // clash with it and throw, outside the try block.
    app.set_help_flag();
    // None is allowed, so that "--version" alone parses. At most one means that after the first
    // command word a second is an ordinary argument: in "help list", "list" is what help is asked
    // about and not another command.
    app.require_subcommand(0, 1);
    // An option given more than once counts with its last value: "-o a -o b" writes to b.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    for (const OptionSpec& o : kCommonOptions) Declare(app, o, p);
    // Leads from CLI11's object back to our row. The pointers go into the static table, so the one
    // stored in p->command outlives this function.
    std::map<CLI::App*, const CommandSpec*> commands;
    for (const CommandSpec& c : Commands()) {
        CLI::App* sub = app.add_subcommand(c.name, c.summary);
        sub->set_help_flag();
        // Each command's positional arguments are bound to the same vector; as only one command
        // can be selected, they do not mix.
        sub->add_option("arguments", p->args);
        for (const OptionSpec& o : c.options) Declare(*sub, o, p);
        commands[sub] = &c;
    }
    // What follows "--" is arguments, whatever it looks like; CLI11 would give an option
    // word after it to the options of the program.
    const auto end = std::find(args.begin(), args.end(), "--");
    // Only the words before the first "--" go to CLI11; the rest is held back and joined on after
    // the parse.
    std::vector<std::string> words(args.begin(), end);
    // This overload of CLI11's parse takes the words last to first and works from the back of the
    // vector. Without the reversal it would read the line backwards.
    std::reverse(words.begin(), words.end());
    try {
        app.parse(words);
    } catch (const CLI::ParseError& e) {
        // Even after an error CLI11 knows which command it had reached, so the hint can point to
        // that command's help. The const_cast is there only because the map's key is a pointer to
        // non-const.
        const CLI::App* selected =
            app.get_subcommands().empty() ? nullptr : app.get_subcommands()[0];
        *code =
            Usage(err, selected ? commands[const_cast<CLI::App*>(selected)] : nullptr, Problem(e));
        return false;
    }
    if (!app.get_subcommands().empty()) p->command = commands[app.get_subcommands()[0]];
    // Only the first leftover is reported, as the loop returns at once: "lst a.vnx" gives "unknown
    // command 'lst'" and says nothing of a.vnx.
    for (const std::string& extra : app.remaining()) {
        // A lone "-" is one character long and so not taken for an option; it is the name for
        // standard input or output.
        const bool option = extra.size() > 1 && extra[0] == '-';
        *code = Usage(err, p->command,
                      option        ? "unknown option '" + extra + "'"
                      : !p->command ? "unknown command '" + extra + "'"
                                    : "unexpected argument '" + extra + "'");
        return false;
    }
    // Comes after the check for leftovers, so a mistyped command before "--" is named as unknown
    // instead of being reported as missing.
    if (end != args.end()) {
        if (!p->command) {
            *code = Usage(err, nullptr, "a command comes before '--'");
            return false;
        }
        // Starts one past the "--", which is dropped; a second "--" would be kept as an argument.
        // "remove a.vnx -- -v" thus yields the arguments a.vnx and -v, and removes a part called
        // "-v" instead of turning on the verbose switch.
        p->args.insert(p->args.end(), end + 1, args.end());
    }
    p->help = p->switches.count("--help") != 0;
    p->version = p->switches.count("--version") != 0;
    p->yes = p->switches.count("--yes") != 0;
    p->no = p->switches.count("--no") != 0;
    p->verbose = p->switches.count("--verbose") != 0;
    p->quiet = p->switches.count("--quiet") != 0;
    // Checked here and not in Run, so the contradiction is an error even when --help or --version
    // is on the same line.
    if (p->yes && p->no) {
        *code = Usage(err, p->command, "--yes and --no contradict each other");
        return false;
    }
    return true;
}

// "64M" and the like: a count of bytes with an optional binary K, M or G.
bool ParseByteCount(const std::string& text, uint64_t* bytes) {
    // strtoull would skip leading spaces and accept a sign, turning "-1" into a huge count;
    // requiring a digit first shuts both out.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // make a good number fail.
    errno = 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    if (errno == ERANGE) return false;
    unsigned shift = 0;
    // All that follows the digits has to be one known letter or nothing, so "64MB" is refused.
    const std::string_view unit(end);
    if (unit == "K" || unit == "k")
        shift = 10;
    else if (unit == "M" || unit == "m")
        shift = 20;
    else if (unit == "G" || unit == "g")
        shift = 30;
    else if (!unit.empty())
        return false;
    // Tests before shifting whether the result still fits 64 bits. "64M" is 64 << 20 = 67108864;
    // with G the largest number accepted is 17179869183, as one more would lose its top bit.
    if (n > (uint64_t(-1) >> shift)) return false;
    *bytes = uint64_t(n) << shift;
    return true;
}

// Accepts fractions such as "0.5". The first character must be a digit, which rules out signs,
// spaces, "inf" and "nan", but also ".5". A unit as in "10s" fails because the number has to reach
// the end of the text. Zero is refused, and 86400, one day, is the most.
bool ParseSeconds(const std::string& text, double* seconds) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno == ERANGE || *end != '\0' || !(value > 0) || value > 86400) return false;
    *seconds = value;
    return true;
}

// Digits only. At most five of them keep n at 99999 or below, so the sum cannot overflow before
// the range is checked; leading zeros pass, "00128" being 128. *size is written only on success.
bool ParseSize(const std::string& text, int* size) {
    if (text.empty() || text.size() > 5) return false;
    int n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n < kThumbnailMinSize || n > kThumbnailMaxSize) return false;
    *size = n;
    return true;
}

// The fallback stands for an option that was not given. One that is present is returned as it is,
// even if its text is empty.
std::string ValueOr(const Parsed& p, std::string_view name, std::string fallback) {
    const auto it = p.values.find(name);
    return it == p.values.end() ? fallback : it->second;
}

// Four digits at most, so n cannot exceed 9999 before the range test. Zero is refused; leaving the
// option out is the way to get the default. Serves pack's processes as well as the threads of the
// other commands.
bool ParseJobs(const std::string& text, unsigned* jobs) {
    if (text.empty() || text.size() > 4) return false;
    unsigned n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + unsigned(c - '0');
    }
    if (n < 1 || n > 1024) return false;
    *jobs = n;
    return true;
}

// Settles what can go wrong in the words alone before AddCommand is called. The row's minimum of 2
// guarantees the archive in a[0] and at least one file after it.
int AddOf(const Parsed& p, const CommandIo& io) {
    const CommandSpec& c = *p.command;
    const std::vector<std::string>& a = p.args;
    AddOptions options;
    const bool replace = p.switches.count("--replace") != 0;
    const bool skip = p.switches.count("--skip-existing") != 0;
    if (replace && skip)
        return Usage(io.err, &c, "--replace and --skip-existing contradict each other");
    options.split = p.switches.count("--split") != 0;
    options.existing = replace ? ExistingName::kReplace
                       : skip  ? ExistingName::kSkip
                               : ExistingName::kMakeUnique;
    // The name is checked whether or not "-" is among the files, so a bad --name is an error even
    // when nothing is read from standard input. An empty problem text means the name will do.
    options.stdinName = ValueOr(p, "--name", kStdinPartName);
    if (const std::string problem = StdinNameProblem(options.stdinName); !problem.empty())
        return Usage(io.err, &c, "the part name '" + options.stdinName + "' " + problem);
    // There is only one input stream to read, so a second "-" would find nothing left in it. The
    // count starts after a[0], which is the archive.
    if (std::count(a.begin() + 1, a.end(), kStandardInput) > 1)
        return Usage(io.err, &c, "standard input ('-') can be added once");
    return AddCommand(io, a[0], {a.begin() + 1, a.end()}, options);
}

// Each limit starts from the default in ThumbnailOptions and is overwritten only when its option
// is given. The parsing sits inside the condition: a good value is stored and the code moves on to
// the next option, while a bad one returns a usage error.
int ThumbnailOf(const Parsed& p, const CommandIo& io) {
    const CommandSpec& c = *p.command;
    ThumbnailOptions options;
    if (const auto it = p.values.find("--size");
        it != p.values.end() && !ParseSize(it->second, &options.size))
        return Usage(io.err, &c, "the size must be a number from 16 to 1024");
    if (const auto it = p.values.find("--max-input");
        it != p.values.end() && !ParseByteCount(it->second, &options.maxInput))
        return Usage(io.err, &c, "the input limit must be a byte count such as 64M");
    // Read with the byte parser, so the binary letters work here too: "5M" is 5242880 triangles,
    // not five million.
    if (const auto it = p.values.find("--max-triangles");
        it != p.values.end() && !ParseByteCount(it->second, &options.maxTriangles))
        return Usage(io.err, &c, "the triangle limit must be a count such as 5000000");
    if (const auto it = p.values.find("--max-memory");
        it != p.values.end() && !ParseByteCount(it->second, &options.maxMemory))
        return Usage(io.err, &c, "the memory limit must be a byte count such as 2G");
    if (const auto it = p.values.find("--timeout");
        it != p.values.end() && !ParseSeconds(it->second, &options.timeout))
        return Usage(io.err, &c, "the timeout must be a number of seconds above 0");
    options.force = p.switches.count("--force") != 0;
    return ThumbnailCommand(io, p.args[0], p.args[1], options);
}

// Runs the command once its arguments are known to fit it.
int Dispatch(const Parsed& p, const CommandIo& io) {
    // Needs a command and an argument count within that command's limits, both of which Run has
    // checked; the indexes into `a` below rest on it.
    const CommandSpec& c = *p.command;
    const std::vector<std::string>& a = p.args;
    // The parser does not insist on --output, although extract, preview, salvage and pack cannot
    // do without it. Each of them tests this flag itself and says in its own words what is
    // missing; demo has a default instead.
    const bool hasOutput = p.values.count("--output") != 0;
    const bool force = p.switches.count("--force") != 0;
    switch (c.id) {
        case CommandId::kAdd:
            return AddOf(p, io);
        case CommandId::kList:
            if (p.switches.count("--json") && p.switches.count("--bytes"))
                return Usage(io.err, &c, "--json and --bytes contradict each other");
            return ListCommand(io, a[0],
                               p.switches.count("--json")    ? ListFormat::kJson
                               : p.switches.count("--bytes") ? ListFormat::kBytes
                                                             : ListFormat::kTable);
        case CommandId::kInfo:
            return InfoCommand(io, a[0], a[1], p.switches.count("--json") != 0);
        case CommandId::kRemove:
            return RemoveCommand(io, a[0], {a.begin() + 1, a.end()});
        case CommandId::kRename:
            return RenameCommand(io, a[0], a[1], a[2]);
        case CommandId::kExtract: {
            if (!hasOutput) return Usage(io.err, &c, "the output folder is missing (-o DIR)");
            ExtractOptions options;
            options.folder = ValueOr(p, "--output", "");
            // Comes before --format, which fills the same field: with "--ascii --format obj" the
            // later one decides.
            if (p.switches.count("--ascii")) options.form = MMeshOutForm::kStlAscii;
            if (const std::string format = ValueOr(p, "--format", "");
                !format.empty() && !ParseMeshOutForm(format, &options.form))
                return Usage(
                    io.err, &c,
                    "--format is one of stl, stl-ascii, obj, ply and 3mf, not '" + format + "'");
            options.force = force;
            options.salvage = p.switches.count("--salvage") != 0;
            // Stands before the next check so that "--salvage -o -" gets the message about
            // salvage, whatever the number of names.
            if (options.salvage && (options.folder == kStandardInput || a.size() > 1))
                return Usage(io.err, &c, "--salvage writes every part it recovers into a folder");
            // Two arguments are the archive and one part name. A stream can carry one file, so
            // neither the whole archive nor several names will do. The constant is named for
            // input, but here it is compared with the output.
            if (options.folder == kStandardInput && a.size() != 2)
                return Usage(io.err, &c, "-o - writes one part: name exactly one");
            // With the archive alone the list of names is empty, which stands for every part.
            return ExtractCommand(io, a[0], {a.begin() + 1, a.end()}, options);
        }
        case CommandId::kPreview:
            if (!hasOutput) return Usage(io.err, &c, "the output file is missing (-o FILE.png)");
            return PreviewCommand(io, a[0], a[1], ValueOr(p, "--output", ""),
                                  p.switches.count("--small") != 0, force);
        case CommandId::kThumbnail:
            return ThumbnailOf(p, io);
        case CommandId::kVerify:
            return VerifyCommand(io, a[0], p.switches.count("--json") != 0);
        case CommandId::kSalvage:
            if (!hasOutput)
                return Usage(io.err, &c, "the new archive is missing (-o REPAIRED.vnx)");
            return SalvageCommand(io, a[0], ValueOr(p, "--output", ""), force);
        case CommandId::kPack: {
            // Unlike the other commands, pack has no archive as its first argument: all of `a` are
            // input files, so the search for "-" starts at the beginning and the list is passed on
            // whole.
            if (!hasOutput) return Usage(io.err, &c, "the output folder is missing (-o DIR)");
            PackOptions options;
            options.folder = ValueOr(p, "--output", "");
            options.force = force;
            // Goes into PackOptions, as Run leaves pack's --jobs alone; the range of 1 to 1024 is
            // the same.
            if (const auto it = p.values.find("--jobs");
                it != p.values.end() && !ParseJobs(it->second, &options.jobs))
                return Usage(io.err, &c, "the number of jobs must be a number from 1 to 1024");
            if (std::find(a.begin(), a.end(), kStandardInput) != a.end())
                return Usage(io.err, &c, "pack reads named files, not standard input");
            return PackCommand(io, a, options);
        }
        case CommandId::kDemo:
            return DemoCommand(io, ValueOr(p, "--output", "trivault-demo"));
        case CommandId::kHelp:
            break;
    }
    // Reached only through kHelp, which Run has already answered. The switch has no default, so a
    // compiler that warns about missing enumerators can point out a new command without a case.
    return kExitUsage;
}

}  // namespace

// Works in a fixed order: parse, answer --version, then --help, then the help command, check the
// argument count, build the CommandIo, dispatch, flush. The streams are passed in and the exit
// status is returned, so the caller chooses where text goes and when the process ends.
int Run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err, std::FILE* in) {
    if (args.empty()) {
        // A program that does something on its own when started bare surprises scripts and
        // copies of it alike: it shows what it can do instead.
        PrintProgramHelp(err);
        return kExitUsage;
    }
    Parsed p;
    int code = kExitUsage;
    if (!Parse(args, err, &p, &code)) return code;
    // Version and help come before the argument count is checked, so "extract --help" works
    // without an archive. When both are given, the version wins.
    if (p.version) {
        std::fprintf(out, "trivault-cli %s\n", TRIVAULT_VERSION);
        return kExitOk;
    }
    if (p.help) {
        if (p.command)
            PrintCommandHelp(out, *p.command);
        else
            PrintProgramHelp(out);
        return kExitOk;
    }
    if (!p.command) return Usage(err, nullptr, "no command given");
    if (p.command->id == CommandId::kHelp) {
        // Help has its own check because it returns before the general one below; its row's limits
        // are not consulted here.
        if (p.args.size() > 1) return Usage(err, p.command, "help takes one command at most");
        if (p.args.empty()) {
            PrintProgramHelp(out);
            return kExitOk;
        }
        const CommandSpec* about = FindCommand(p.args[0]);
        // Null instead of help's own row, so that the hint leads to the program's help with its
        // list of commands.
        if (!about) return Usage(err, nullptr, "unknown command '" + p.args[0] + "'");
        PrintCommandHelp(out, *about);
        return kExitOk;
    }

    const CommandSpec& c = *p.command;
    // The lower limit protects the indexing in Dispatch. The message repeats the synopsis:
    // "missing arguments: rename ARCHIVE OLD NEW".
    if (p.args.size() < c.minArgs)
        return Usage(err, &c, std::string("missing arguments: ") + c.name + " " + c.synopsis);
    if (p.args.size() > c.maxArgs) return Usage(err, &c, "too many arguments");

    CommandIo io;
    io.in = in;
    io.out = out;
    io.err = err;
    // Without --yes or --no a question is shown and then answered no, so a script is not left
    // waiting for input. Parse has ruled out both being set.
    io.answer = p.yes  ? ConsolePrompter::Answer::kYes
                : p.no ? ConsolePrompter::Answer::kNo
                       : ConsolePrompter::Answer::kAskNo;
    io.verbose = p.verbose;
    // Looks at the error stream, not the output: redirecting the results to a file leaves the
    // progress on, while redirecting the errors turns it off and keeps it out of a log.
    io.progress = !p.quiet && ::isatty(fileno(err)) == 1;
    // Only add, remove and rename declare this switch; for the others the parser rejects it, so
    // here it is simply false.
    io.noWait = p.switches.count("--no-wait") != 0;
    // pack's jobs are worker processes; for the other commands they are threads.
    if (const auto it = p.values.find("--jobs"); it != p.values.end() && c.id != CommandId::kPack)
        if (!ParseJobs(it->second, &io.threads))
            return Usage(err, &c, "the number of jobs must be a number from 1 to 1024");
    int result = Dispatch(p, io);
    // Cleared so that the message below does not name an error left over from the command. If the
    // flush succeeds but an earlier write had failed, errno is still 0 and EIO is reported in its
    // place.
    errno = 0;
    // Output that did not arrive (a full disk, a closed pipe) is a failure like any other.
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(err, "trivault-cli: standard output: cannot write: %s\n",
                     std::strerror(errno ? errno : EIO));
        // Replaces whatever the command returned, even success: a list that was cut short must not
        // look complete to a script.
        result = kExitFailed;
    }
    // Nothing is printed, since the stream for messages is the one that failed; the exit status is
    // the only sign left.
    if (std::fflush(err) != 0 || std::ferror(err)) result = kExitFailed;
    return result;
}

}  // namespace cli
