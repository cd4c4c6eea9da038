// The command line: which command, its arguments and options, the help texts.

#include "Cli.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include "Commands.h"

namespace cli {
namespace {

struct OptionSpec {
    const char* shortName;  // "-o", or null
    const char* longName;   // "--output"
    const char* value;      // the value's name in the help ("DIR"); null for a switch
    const char* help;
};

enum class CommandId {
    kAdd,
    kList,
    kRemove,
    kExtract,
    kPreview,
    kThumbnail,
    kVerify,
    kDemo,
    kHelp
};

constexpr size_t kAnyCount = size_t(-1);

struct CommandSpec {
    CommandId id;
    const char* name;
    const char* synopsis;  // what follows the command name
    const char* summary;   // one line for the command list
    const char* details;   // the command's own help, after its usage line
    std::vector<OptionSpec> options;
    size_t minArgs;
    size_t maxArgs;
};

const std::vector<OptionSpec> kCommonOptions = {
    {nullptr, "--yes", nullptr, "answer yes to the questions the archive operations ask"},
    {nullptr, "--no", nullptr,
     "answer no to them (without either, a question is shown\n"
     "and answered no)"},
    {"-v", "--verbose", nullptr, "show what is being done (\"Adding ...\", \"Saving ...\")"},
    {"-q", "--quiet", nullptr, "no progress bar"},
    {"-h", "--help", nullptr, "show the help and exit"},
    {nullptr, "--version", nullptr, "show the version and exit"},
};

const std::vector<CommandSpec>& Commands() {
    static const std::vector<CommandSpec> commands = {
        {CommandId::kAdd,
         "add",
         "ARCHIVE FILE...",
         "add STL files, merge VNX archives",
         "Adds each STL file as a new part of ARCHIVE and merges the parts of each VNX\n"
         "archive into it, then writes ARCHIVE once. ARCHIVE must end in .vnx; it is\n"
         "created when it does not exist. A part takes its file's name, made unique with\n"
         "\" (2)\", \" (3)\", ... when the archive already has a part of that name.\n"
         "After a file fails, the question whether to go on with the others is answered\n"
         "by --yes / --no (without either: no). While another program changes ARCHIVE,\n"
         "this waits for it to finish.\n",
         {{nullptr, "--no-wait", nullptr,
           "fail at once when another program is changing ARCHIVE"}},
         2,
         kAnyCount},
        {CommandId::kList,
         "list",
         "ARCHIVE",
         "show the parts of an archive",
         "Shows one row per part: its name, its size as a binary STL file, the bytes it\n"
         "takes in the archive (Packed), the ratio of the two, and its triangles; then the\n"
         "total triangles and the memory the viewer needs to load the archive.\n",
         {},
         1,
         1},
        {CommandId::kRemove,
         "remove",
         "ARCHIVE NAME...",
         "remove parts by name",
         "Removes the named parts from ARCHIVE (names are compared without regard to case)\n"
         "and writes it. A name that is not in the archive is reported and the others are\n"
         "still removed. While another program changes ARCHIVE, this waits for it.\n",
         {{nullptr, "--no-wait", nullptr,
           "fail at once when another program is changing ARCHIVE"}},
         2,
         kAnyCount},
        {CommandId::kExtract,
         "extract",
         "ARCHIVE [NAME...] -o DIR",
         "write parts back as STL files",
         "Writes every part of ARCHIVE, or the named ones, as an STL file into DIR\n"
         "(created when missing). File names are made from the part names: \"/\" and\n"
         "control characters become \"_\", leading dots and dashes are dropped, long\n"
         "names are cut, \".stl\" is appended and names that would collide get \"_2\",\n"
         "\"_3\", ... An existing file is never written over without --force.\n",
         {{"-o", "--output", "DIR", "the folder to write into (required)"},
          {nullptr, "--ascii", nullptr, "write ASCII STL instead of binary"},
          {nullptr, "--force", nullptr, "replace files that exist"}},
         1,
         kAnyCount},
        {CommandId::kPreview,
         "preview",
         "ARCHIVE NAME -o FILE.png",
         "save a part's preview as PNG",
         "Saves the preview image of the named part, 400 x 400 pixels (67 x 67 with\n"
         "--small), as a PNG file. An existing file is replaced only when it is a PNG\n"
         "image (or with --force), and never when it is the archive itself.\n",
         {{"-o", "--output", "FILE.png", "the image file to write (required)"},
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
         "only when it is a PNG image (or with --force), and never when it is INPUT.\n",
         {{"-s", "--size", "SIZE", "width and height in pixels, 16 to 1024 (default 128)"},
          {nullptr, "--max-input", "BYTES",
           "the largest input read, with an optional K, M or G\n(default 64M)"},
          {nullptr, "--max-triangles", "N",
           "refuse a mesh of more triangles, before decoding it\n(default 5000000)"},
          {nullptr, "--timeout", "SECONDS", "give up after this long (default 10)"},
          {nullptr, "--max-memory", "BYTES",
           "give up rather than take more memory (default 2G)"},
          {nullptr, "--force", nullptr, "replace an existing file that is not a PNG image"}},
         2,
         2},
        {CommandId::kVerify,
         "verify",
         "ARCHIVE",
         "decode every part and check it",
         "Opens ARCHIVE, decodes every part's mesh again and checks its triangle count\n"
         "against the part list and that it codes back to the same mesh; prints one line\n"
         "per part and a summary. Exits with 1 when any part fails.\n",
         {},
         1,
         1},
        {CommandId::kDemo,
         "demo",
         "[-o DIR]",
         "pack the bundled samples (the default)",
         "Packs the sample parts that come with the program (the \"samples\" folder beside\n"
         "it, or the folder named by $TRIVAULT_SAMPLES) into DIR/samples.vnx, made anew\n"
         "each run, lists the archive and writes each part's preview as DIR/NAME.png.\n",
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

const CommandSpec* FindCommand(std::string_view name) {
    for (const CommandSpec& c : Commands())
        if (name == c.name) return &c;
    return nullptr;
}

const CommandSpec& Demo() { return *FindCommand("demo"); }

void PrintOptions(std::FILE* out, const std::vector<OptionSpec>& options) {
    for (const OptionSpec& o : options) {
        std::string left = o.shortName ? std::string(o.shortName) + ", " + o.longName
                                       : std::string("    ") + o.longName;
        if (o.value) left += std::string(" ") + o.value;
        std::string help = o.help;
        // Continuation lines of a help text line up under its first line.
        for (size_t at = 0; (at = help.find('\n', at)) != std::string::npos; at += 27)
            help.insert(at + 1, std::string(26, ' '));
        std::fprintf(out, "  %-22s  %s\n", left.c_str(), help.c_str());
    }
}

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
        const std::string left = std::string(c.name) + " " + c.synopsis;
        std::fprintf(out, "  %-36s  %s\n", left.c_str(), c.summary);
    }
    std::fputs("\nWithout any argument it runs the demo.\n\nOptions of every command:\n", out);
    PrintOptions(out, kCommonOptions);
    std::fputs(
        "\n'trivault-cli help COMMAND' or 'trivault-cli COMMAND --help' shows a command's help.\n"
        "Exit status: 0 success, 1 a file failed, 2 a usage error.\n",
        out);
}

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
    std::fprintf(err, "trivault-cli: %s\nTry 'trivault-cli %s%s--help'.\n", what.c_str(),
                 command ? command->name : "", command ? " " : "");
    return kExitUsage;
}

struct Parsed {
    const CommandSpec* command = nullptr;
    std::vector<std::string> args;
    std::map<std::string, std::string, std::less<>> values;  // by long name
    std::set<std::string, std::less<>> switches;             // by long name
    bool help = false;
    bool version = false;
    bool yes = false;
    bool no = false;
    bool verbose = false;
    bool quiet = false;
};

// Sets a common option; false when `name` is none of them.
bool TakeCommonOption(std::string_view name, Parsed* p) {
    if (name == "--yes")
        p->yes = true;
    else if (name == "--no")
        p->no = true;
    else if (name == "-v" || name == "--verbose")
        p->verbose = true;
    else if (name == "-q" || name == "--quiet")
        p->quiet = true;
    else if (name == "-h" || name == "--help")
        p->help = true;
    else if (name == "--version")
        p->version = true;
    else
        return false;
    return true;
}

const OptionSpec* FindOption(const CommandSpec* command, std::string_view name) {
    if (!command) return nullptr;
    for (const OptionSpec& o : command->options)
        if ((o.shortName && name == o.shortName) || name == o.longName) return &o;
    return nullptr;
}

// Fills `p` from `args`; on a usage error prints it and returns false with `*code` set.
bool Parse(const std::vector<std::string>& args, std::FILE* err, Parsed* p, int* code) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            const size_t eq = arg.find('=');
            const bool joined = arg.compare(0, 2, "--") == 0 && eq != std::string::npos;
            const std::string name = joined ? arg.substr(0, eq) : arg;
            if (!joined && TakeCommonOption(name, p)) continue;
            const OptionSpec* option = FindOption(p->command, name);
            if (!option) {
                *code = Usage(err, p->command, "unknown option '" + name + "'");
                return false;
            }
            if (!option->value) {
                if (joined) {
                    *code = Usage(err, p->command, "option '" + name + "' takes no value");
                    return false;
                }
                p->switches.insert(option->longName);
                continue;
            }
            if (joined) {
                p->values[option->longName] = arg.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                p->values[option->longName] = args[++i];
            } else {
                *code = Usage(err, p->command, "option '" + name + "' needs a value");
                return false;
            }
            continue;
        }
        if (!p->command) {
            p->command = FindCommand(arg);
            if (!p->command) {
                *code = Usage(err, nullptr, "unknown command '" + arg + "'");
                return false;
            }
            continue;
        }
        p->args.push_back(arg);
    }
    if (p->yes && p->no) {
        *code = Usage(err, p->command, "--yes and --no contradict each other");
        return false;
    }
    return true;
}

// "64M" and the like: a count of bytes with an optional binary K, M or G.
bool ParseByteCount(const std::string& text, uint64_t* bytes) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    if (errno == ERANGE) return false;
    unsigned shift = 0;
    const std::string_view unit(end);
    if (unit == "K" || unit == "k")
        shift = 10;
    else if (unit == "M" || unit == "m")
        shift = 20;
    else if (unit == "G" || unit == "g")
        shift = 30;
    else if (!unit.empty())
        return false;
    if (n > (uint64_t(-1) >> shift)) return false;
    *bytes = uint64_t(n) << shift;
    return true;
}

bool ParseSeconds(const std::string& text, double* seconds) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno == ERANGE || *end != '\0' || !(value > 0) || value > 86400) return false;
    *seconds = value;
    return true;
}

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

std::string ValueOr(const Parsed& p, std::string_view name, std::string fallback) {
    const auto it = p.values.find(name);
    return it == p.values.end() ? fallback : it->second;
}

// Runs the command once its arguments are known to fit it.
int Dispatch(const Parsed& p, const CommandIo& io) {
    const CommandSpec& c = *p.command;
    const std::vector<std::string>& a = p.args;
    const bool hasOutput = p.values.count("--output") != 0;
    switch (c.id) {
        case CommandId::kAdd:
            return AddCommand(io, a[0], {a.begin() + 1, a.end()});
        case CommandId::kList:
            return ListCommand(io, a[0]);
        case CommandId::kRemove:
            return RemoveCommand(io, a[0], {a.begin() + 1, a.end()});
        case CommandId::kExtract: {
            if (!hasOutput) return Usage(io.err, &c, "the output folder is missing (-o DIR)");
            ExtractOptions options;
            options.folder = ValueOr(p, "--output", "");
            options.ascii = p.switches.count("--ascii") != 0;
            options.force = p.switches.count("--force") != 0;
            return ExtractCommand(io, a[0], {a.begin() + 1, a.end()}, options);
        }
        case CommandId::kPreview:
            if (!hasOutput) return Usage(io.err, &c, "the output file is missing (-o FILE.png)");
            return PreviewCommand(io, a[0], a[1], ValueOr(p, "--output", ""),
                                  p.switches.count("--small") != 0,
                                  p.switches.count("--force") != 0);
        case CommandId::kThumbnail: {
            ThumbnailOptions options;
            if (const auto it = p.values.find("--size");
                it != p.values.end() && !ParseSize(it->second, &options.size))
                return Usage(io.err, &c, "the size must be a number from 16 to 1024");
            if (const auto it = p.values.find("--max-input");
                it != p.values.end() && !ParseByteCount(it->second, &options.maxInput))
                return Usage(io.err, &c, "the input limit must be a byte count such as 64M");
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
            return ThumbnailCommand(io, a[0], a[1], options);
        }
        case CommandId::kVerify:
            return VerifyCommand(io, a[0]);
        case CommandId::kDemo:
            return DemoCommand(io, ValueOr(p, "--output", "trivault-demo"));
        case CommandId::kHelp:
            break;
    }
    return kExitUsage;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    Parsed p;
    int code = kExitUsage;
    if (!Parse(args, err, &p, &code)) return code;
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
    if (p.command && p.command->id == CommandId::kHelp) {
        if (p.args.size() > 1) return Usage(err, p.command, "help takes one command at most");
        if (p.args.empty()) {
            PrintProgramHelp(out);
            return kExitOk;
        }
        const CommandSpec* about = FindCommand(p.args[0]);
        if (!about) return Usage(err, nullptr, "unknown command '" + p.args[0] + "'");
        PrintCommandHelp(out, *about);
        return kExitOk;
    }
    if (!p.command) p.command = &Demo();

    const CommandSpec& c = *p.command;
    if (p.args.size() < c.minArgs)
        return Usage(err, &c, std::string("missing arguments: ") + c.name + " " + c.synopsis);
    if (p.args.size() > c.maxArgs) return Usage(err, &c, "too many arguments");

    CommandIo io;
    io.out = out;
    io.err = err;
    io.answer = p.yes  ? ConsolePrompter::Answer::kYes
                : p.no ? ConsolePrompter::Answer::kNo
                       : ConsolePrompter::Answer::kAskNo;
    io.verbose = p.verbose;
    io.progress = !p.quiet && ::isatty(fileno(err)) == 1;
    io.noWait = p.switches.count("--no-wait") != 0;
    int result = Dispatch(p, io);
    errno = 0;
    // Output that did not arrive (a full disk, a closed pipe) is a failure like any other.
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(err, "trivault-cli: cannot write the output: %s\n",
                     std::strerror(errno ? errno : EIO));
        result = kExitFailed;
    }
    if (std::fflush(err) != 0 || std::ferror(err)) result = kExitFailed;
    return result;
}

}  // namespace cli
