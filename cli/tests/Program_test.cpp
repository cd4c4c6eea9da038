// trivault-cli as a user runs it: the real program in its own process, its outputs going to
// files (never a terminal), with a private temporary folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "Commands.h"
#include "archive/CVnxArchive.h"
#include "foundation/MFile.h"
#include "foundation/MFileLock.h"
#include "foundation/MFileName.h"
#include "foundation/MFileReplace.h"
#include "foundation/MMemFile.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlCompare.h"
#include "mesh/MStlFileReader.h"

// POSIX leaves it to the program to declare this variable. It points to an array of NAME=value
// strings that ends with a null pointer.
extern char** environ;

namespace {

using namespace clitest;

// Finish fills in either `code` or `signal`, depending on how the program ended. A program that
// could not be started keeps both defaults, so a test that expects an exit code of 0, 1 or 2 fails
// on it.
struct Outcome {
    int code = -1;   // the exit code; -1 when the program did not exit by itself
    int signal = 0;  // the signal that ended it, if one did
    std::string out, err;
};

// A run of the program that has been started and not yet waited for.
struct Started {
    // Stays 0 when the start failed; Finish then returns at once, because waitpid with 0 would
    // wait for some other child of the test's process group.
    pid_t pid = 0;
    std::string outPath, errPath;
    bool readOut = true;
};

// Where a run's standard streams go; empty: /dev/null for input, a file of the run for output.
struct Streams {
    std::string in;
    std::string out;
    std::string program;    // empty: the program of the build
    bool ownGroup = false;  // in a process group of its own, which the test can signal
};
// These three helpers fill Streams by position, in the order in, out, program. A field put in
// front of or between those would shift the values without an error from the compiler, as they are
// all strings.
Streams StdinFrom(std::string path) { return {std::move(path), {}, {}}; }
Streams StdoutTo(std::string path) { return {{}, std::move(path), {}}; }
Streams Program(std::string path) { return {{}, {}, std::move(path)}; }

// Starts the program with `args` in `folder`, which also gets its temporary folder; `tag`
// names its output files, so that several runs can go at once.
Started Start(const std::vector<std::string>& args, const std::string& folder,
              const std::string& tag = "", const Streams& streams = {}) {
    // Shared by the runs that use the same `folder`, so what one run leaves there is seen by the
    // next. The tidying test relies on this and puts its files here before it starts the program.
    const std::string temp = folder + "/tmp";
    fs::create_directories(temp);
    std::vector<std::string> env;
    // The inherited values are dropped before new ones are added, since with two entries of one
    // name it is not settled which one the program would see. TRIVAULT_SAMPLES is not set again,
    // so a value in the tester's shell does not reach the program.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("TMPDIR=", 0) != 0 &&
            entry.rfind("TRIVAULT_SAMPLES=", 0) != 0)
            env.push_back(entry);
    }
    env.push_back("XDG_RUNTIME_DIR=" + temp);
    env.push_back("TMPDIR=" + temp);
    std::vector<std::string> argv{streams.program.empty() ? TRIVAULT_CLI : streams.program};
    argv.insert(argv.end(), args.begin(), args.end());
    // The pointers lead into the strings' own buffers, so `argv` and `env` must stay alive and
    // unchanged until posix_spawn has returned. The null pointer at the end is how the new process
    // finds the end of each array.
    const auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> p;
        for (std::string& s : strings) p.push_back(s.data());
        p.push_back(nullptr);
        return p;
    };
    std::vector<char*> argp = pointers(argv), envp = pointers(env);

    Started run;
    run.outPath = streams.out.empty() ? folder + "/stdout" + tag + ".txt" : streams.out;
    // Reading /dev/full yields zero bytes without end, so Finish must not try to read that output
    // back.
    run.readOut = run.outPath != "/dev/full";
    run.errPath = folder + "/stderr" + tag + ".txt";
    const std::string in = streams.in.empty() ? "/dev/null" : streams.in;
    // The child carries these out before the program starts and so gets its descriptors 0, 1 and
    // 2. O_TRUNC empties the files of an earlier run with the same tag, which is why an Outcome
    // shows one run alone and why runs that overlap in one folder need different tags.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, run.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, run.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 means a new group whose number is the child's own pid. A signal sent to -pid then
    // reaches the program and the children it keeps in that group, but not the test itself.
    if (streams.ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    // The result is the error number itself, 0 for success; errno is not used. The first word is
    // taken as a path, without a search through PATH.
    const int spawned =
        posix_spawn(&run.pid, argv[0].c_str(), &actions, &attributes, argp.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << TRIVAULT_CLI;
        run.pid = 0;
    }
    return run;
}

// Waits first and reads the files after, so that the texts are complete. It reaps the child, so it
// is to be called once for a Started; a second wait for the same pid would find no such child.
Outcome Finish(const Started& run) {
    Outcome o;
    if (run.pid == 0) return o;
    int status = 0;
    // A signal that arrives in the test process can interrupt the wait without the child having
    // ended, and then the wait is simply taken up again.
    while (waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) o.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    if (run.readOut) o.out = ReadText(run.outPath);
    o.err = ReadText(run.errPath);
    return o;
}

// Runs the program with `args` in `folder` and waits for it.
Outcome Spawn(const std::vector<std::string>& args, const std::string& folder,
              const Streams& streams = {}) {
    return Finish(Start(args, folder, "", streams));
}

// Splits at the newlines and leaves out text after the last one: "a\nb" gives the single line "a".
// Tests that count lines therefore count finished lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    return lines;
}

// Reads `path` as an ASCII STL file, whatever its first bytes look like.
Status ReadAsciiFile(const std::string& path, MStlBase& mesh) {
    MFileName name(path);
    MFile file;
    if (!file.Open(name, kModeRead)) return Status::IoError("cannot open " + path);
    if (!mesh.ReadAscii(file, false)) return Status::Corrupt("cannot read " + path);
    return Status::Ok();
}

// An ASCII file holds what the binary one does, but the ASCII reader drops a facet that
// repeats another one's corners in the same order, and an ASCII file without facets does not
// look like ASCII to the import's test. So `written` is read as ASCII and compared with the
// source sent through the same writer and reader.
::testing::AssertionResult SameThroughAscii(const std::string& source, const std::string& written) {
    // `read` is the source as it stands, `expected` the source after one trip through the ASCII
    // writer and reader, and `got` the file under test. Comparing `got` with `read` would report
    // the facets the ASCII reader drops as a loss of the program.
    MStlBase read, expected, got;
    if (Status s = ReadStlFile(source, read); !s.ok())
        return ::testing::AssertionFailure() << source << ": " << s.ToString();
    MMemFile text;
    text.Reset(4096);
    read.WriteAscii(text);
    MMemFile again(text.Bytes());
    if (!expected.ReadAscii(again, false))
        return ::testing::AssertionFailure() << source << ": its ASCII form does not read back";
    if (Status s = ReadAsciiFile(written, got); !s.ok())
        return ::testing::AssertionFailure() << s.ToString();
    std::string why;
    if (!SameMesh(expected, got, &why))
        return ::testing::AssertionFailure() << written << ": " << why;
    return ::testing::AssertionSuccess();
}

// Nothing of the progress bar may reach a file or a pipe.
void ExpectNoTerminalDrawing(const std::string& err) {
    // A bar that redraws itself in place needs the carriage return to go back to the start of the
    // line, or the escape character to begin a control sequence.
    EXPECT_EQ(err.find('\r'), std::string::npos) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
}

// The test reads the corpus itself first to learn which files are acceptable, then packs those in
// one command and extracts them twice. A single refused file would make the `add` fail, hence the
// selection beforehand.
TEST(TrivaultCli, PacksListsAndExtractsTheCorpusWithoutLoss) {
    M_SKIP_WITHOUT_CORPUS();
    const fs::path corpus = testsupport::CorpusDir();
    // Some corpus files are refused by design (bad lengths, truncation): only what the
    // reader accepts can be packed.
    std::vector<std::string> sources;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (entry.path().extension() != ".stl") continue;
        MStlBase mesh;
        if (ReadStlFile(entry.path().string(), mesh).ok()) sources.push_back(entry.path().string());
    }
    // A directory iterator gives the files in no particular order; sorted, they reach the command
    // line the same way on each run.
    std::sort(sources.begin(), sources.end());
    ASSERT_GE(sources.size(), 20u);

    const std::string folder = WorkFolder();
    const std::string archive = folder + "/corpus.vnx";
    std::vector<std::string> add{"add", archive};
    add.insert(add.end(), sources.begin(), sources.end());
    const Outcome added = Spawn(add, folder);
    ASSERT_EQ(added.code, 0) << added.err;
    ExpectNoTerminalDrawing(added.err);

    const Outcome listed = Spawn({"list", archive}, folder);
    ASSERT_EQ(listed.code, 0) << listed.err;
    // The newline in front and the blank behind make the match cover a whole name at the start of
    // a row. Without them a part "gear" would also be found in the row of "gear_ascii".
    for (const std::string& s : sources)
        EXPECT_NE(listed.out.find("\n" + fs::path(s).stem().string() + " "), std::string::npos)
            << s << "\n"
            << listed.out;

    for (const bool ascii : {false, true}) {
        SCOPED_TRACE(ascii ? "ascii" : "binary");
        // Each form gets a folder of its own, so the ASCII files do not meet the binary files of
        // the same names.
        const std::string out = folder + (ascii ? "/ascii" : "/binary");
        std::vector<std::string> extract{"extract", archive, "-o", out};
        if (ascii) extract.push_back("--ascii");
        const Outcome extracted = Spawn(extract, folder);
        ASSERT_EQ(extracted.code, 0) << extracted.err;
        for (const std::string& s : sources) {
            const std::string written = out + "/" + fs::path(s).stem().string() + ".stl";
            EXPECT_TRUE(ascii ? SameThroughAscii(s, written) : SameStl(s, written));
        }
    }
}

// Takes a good archive, cuts it short or flips one bit in it, and gives the result to three
// commands that read it. Each run has to end with code 1 and a message, not with a signal.
TEST(TrivaultCli, ReportsADamagedArchiveAndNeverCrashes) {
    const std::string folder = WorkFolder();
    const std::string archive = folder + "/good.vnx";
    const Outcome made =
        Spawn({"add", archive, kSamples + "/gear.stl", kSamples + "/ring.stl"}, folder);
    ASSERT_EQ(made.code, 0) << made.err;
    const std::string good = ReadText(archive);
    // The fixed positions below reach up to byte 20, so the archive has to be longer than that for
    // the indexing and the cuts to make sense.
    ASSERT_GT(good.size(), 100u);

    struct Damage {
        std::string why;
        std::string bytes;
    };
    std::vector<Damage> damages;
    // The cuts run from nothing left at all to a file that lacks just its last byte.
    for (const size_t keep :
         {size_t(0), size_t(5), size_t(8), size_t(13), good.size() / 2, good.size() - 1})
        damages.push_back({"truncated to " + std::to_string(keep), good.substr(0, keep)});
    for (const size_t at : {size_t(3), size_t(5), size_t(20), good.size() / 2, good.size() - 1}) {
        std::string flipped = good;
        // Exclusive or with 0x10 changes exactly one bit whatever the byte held, so the damaged
        // file differs from the good one while its length stays the same.
        flipped[at] = char(flipped[at] ^ 0x10);
        damages.push_back({"bit flipped at " + std::to_string(at), flipped});
    }
    for (const Damage& d : damages) {
        const std::string damaged = folder + "/damaged.vnx";
        WriteFile(damaged, d.bytes);
        for (const char* command : {"list", "verify", "extract"}) {
            SCOPED_TRACE(d.why + ", " + command);
            std::vector<std::string> args{command, damaged};
            if (std::string(command) == "extract") args.insert(args.end(), {"-o", folder + "/x"});
            const Outcome o = Spawn(args, folder);
            // A crash shows as a signal here, as `code` stays -1 when the program did not exit by
            // itself.
            EXPECT_EQ(o.signal, 0);
            EXPECT_EQ(o.code, 1) << o.out << o.err;
            // One line for each failure, the archive's path first.
            ASSERT_FALSE(o.err.empty());
            for (const std::string& line : Lines(o.err))
                EXPECT_EQ(line.rfind("trivault-cli: " + damaged + ": ", 0), 0u) << o.err;
            // AddressSanitizer ends a program with exit code 1 by default, which would pass for an
            // ordinary failure above. Its report on the error stream is what tells the two apart.
            EXPECT_EQ(o.err.find("Sanitizer"), std::string::npos) << o.err;
            EXPECT_EQ(o.err.find("runtime error"), std::string::npos) << o.err;
        }
    }
}

// Runs the demo twice into the same folder, since a second run could go wrong by adding to what
// the first one left. The number of lines in the listing and the missing " (2) " both show that
// the archive was started afresh.
TEST(TrivaultCli, DemoPacksTheSamplesAnewAndWritesTheirPreviews) {
    const std::string folder = WorkFolder();
    const std::string out = folder + "/demo";
    std::vector<std::string> samples;
    ASSERT_TRUE(cli::ListStlFiles(kSamples, &samples).ok());
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run");
        const Outcome o = Spawn({"demo", "-o", out}, folder);
        ASSERT_EQ(o.code, 0) << o.err;
        ExpectNoTerminalDrawing(o.err);
        EXPECT_NE(o.out.find(out + "/samples.vnx"), std::string::npos) << o.out;
        // Made anew: the second run must not add the samples to the first run's parts.
        const Outcome listed = Spawn({"list", out + "/samples.vnx"}, folder);
        ASSERT_EQ(listed.code, 0) << listed.err;
        // A listing has one line for each part and three more: the header and the two lines of
        // totals that TableRows also leaves out. Seven samples would give ten lines.
        EXPECT_EQ(size_t(std::count(listed.out.begin(), listed.out.end(), '\n')),
                  samples.size() + 3)
            << listed.out;
        // A second part of the same name is told apart by such a suffix, as "GEAR (2)" is in the
        // test of --replace.
        EXPECT_EQ(listed.out.find(" (2) "), std::string::npos) << listed.out;
        for (const std::string& s : samples) {
            const std::string png = out + "/" + fs::path(s).stem().string() + ".png";
            EXPECT_EQ(ReadPngSize(png).width, 400u) << png;
        }
    }
}

// The thumbnailer entry as shipped, run the way the file manager runs it.
TEST(TrivaultCli, TheShippedThumbnailerEntryMakesThumbnails) {
    const std::string entry =
        ReadText(std::string(TRIVAULT_SOURCE_DIR) + "/cli/data/trivault.thumbnailer");
    ASSERT_EQ(entry.rfind("[Thumbnailer Entry]\n", 0), 0u) << entry;
    std::map<std::string, std::string> keys;
    // Each line is split at its first '=', so a value may hold further ones. Lines without '=',
    // such as the heading, are passed over.
    for (size_t start = 0, nl; (nl = entry.find('\n', start)) != std::string::npos;
         start = nl + 1) {
        const std::string line = entry.substr(start, nl - start);
        if (const size_t eq = line.find('='); eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    EXPECT_EQ(keys["TryExec"], "trivault-cli");
    // The semicolon belongs to the search: it ends an entry in the list, so a longer type that
    // merely begins the same way does not match.
    EXPECT_NE(keys["MimeType"].find("model/stl;"), std::string::npos);
    EXPECT_NE(keys["MimeType"].find("application/x-trivault-vnx;"), std::string::npos);

    const std::string folder = WorkFolder();
    const std::string archive = folder + "/parts.vnx";
    ASSERT_EQ(Spawn({"add", archive, kSamples + "/bracket.stl"}, folder).code, 0);
    for (const std::string& input : {kSamples + "/gear_ascii.stl", archive}) {
        SCOPED_TRACE(input);
        const std::string png = folder + "/thumbnail.png";
        std::vector<std::string> words;
        std::string word;
        // Splits the command at blanks, and the blank added at the end closes the last word. The
        // placeholders are replaced after the split, so an input path that holds blanks still
        // arrives as one argument.
        for (const char c : keys["Exec"] + " ") {
            if (c != ' ') {
                word += c;
                continue;
            }
            if (word == "%s") word = "64";
            if (word == "%i") word = input;
            if (word == "%o") word = png;
            if (!word.empty()) words.push_back(word);
            word.clear();
        }
        ASSERT_GE(words.size(), 2u);
        ASSERT_EQ(words[0], "trivault-cli");
        // The first word is the program's name, which Start puts in front by itself as the path of
        // the build's program.
        const Outcome o = Spawn({words.begin() + 1, words.end()}, folder);
        ASSERT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(ReadPngSize(png).width, 64u);
        EXPECT_EQ(ReadPngSize(png).height, 64u);
        // Otherwise the picture of the STL file would still be there and could pass for the one of
        // the archive.
        fs::remove(png);
    }
}

// A binary STL of a flat grid of `columns` x `rows` squares, two facets each.
std::vector<uint8_t> GridStl(int columns, int rows) {
    return testsupport::BinaryStl(testsupport::StlSheet(columns, rows), {.headerFill = ' '});
}

// Gives the thumbnailer a part of 200,000 triangles under limits it cannot keep, and expects a
// message and no picture each time. The last run uses the same archive without limits and
// succeeds, which shows that the refusals came from the limits and not from the input.
TEST(TrivaultCli, AThumbnailerGivesUpWithinItsBudgetsAndLeavesNoPicture) {
    const std::string folder = WorkFolder();
    const std::string big = folder + "/big.stl";
    WriteFile(big, GridStl(400, 250));  // 200 000 triangles
    const std::string archive = folder + "/big.vnx";
    ASSERT_EQ(Spawn({"add", archive, big}, folder).code, 0);
    const std::string png = folder + "/t.png";
    struct Case {
        std::vector<std::string> args;
        const char* says;
        bool sanitized;  // whether it holds in a sanitizer build too
    };
    // 199999 lies one below the part's 200000 triangles, so the first case tries the limit at its
    // edge. The second has the same check made for a part in an archive, where the message names
    // the part.
    const Case kCases[] = {
        {{big, png, "--max-triangles", "199999"}, "more than the limit of 199999", true},
        {{archive, png, "--max-triangles", "1000"}, "part 'big' has 200000 triangles", true},
        {{big, png, "--timeout", "0.001"}, "gave up after 0.001 s (--timeout)", true},
        {{archive, png, "--max-memory", "4M"}, "more memory than the limit", false},
    };
#if defined(__SANITIZE_ADDRESS__)
    // GCC defines the macro above when it builds with AddressSanitizer. The case whose last field
    // is false is then skipped.
    const bool sanitized = true;
#else
    const bool sanitized = false;
#endif
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.says);
        if (sanitized && !c.sanitized) continue;
        std::vector<std::string> args{"thumbnail"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = Spawn(args, folder);
        EXPECT_EQ(o.code, 1);
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        // The picture's path is the same for all the cases and does not exist beforehand, so a
        // file found here was made by the run just finished.
        EXPECT_FALSE(fs::exists(png));
    }
    const Outcome o = Spawn({"thumbnail", archive, png}, folder);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(ReadPngSize(png).width, 128u);
}

// Records the program's system calls with strace and looks at their order around the rename that
// puts the archive in place. A flush before it keeps a power failure from leaving the new name on
// unwritten contents; the flush of the folder after it makes the rename itself last.
TEST(TrivaultCli, ASaveIsOnDiskBeforeItReplacesTheArchiveAndTheRenameAfter) {
    const std::string folder = WorkFolder();
    const std::string log = folder + "/calls.txt";
    // Tracing a harmless command first shows whether strace is installed and permitted, as
    // containers often forbid it. The test is skipped if not.
    if (std::system(("strace -o " + log + " true >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "strace cannot trace here";
    const std::string archive = folder + "/a.vnx";
    // LeakSanitizer cannot run under a tracer; leaks are the other tests' to find.
    const std::string command =
        "ASAN_OPTIONS=detect_leaks=0 strace -f "
        "-e trace=fsync,fdatasync,rename,renameat,renameat2 -o " +
        log + " " + TRIVAULT_CLI + " add " + archive + " " + kSamples + "/gear.stl >/dev/null 2>&1";
    // strace ends with the exit status of the program it traced, so 0 here also means that the
    // `add` succeeded.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string calls = ReadText(log);
    // strace prints paths in double quotes, so the closing quote ties the match to a path that
    // ends in a.vnx and passes over a longer name that only begins that way.
    const size_t rename = calls.find("a.vnx\"");  // the rename onto the archive
    ASSERT_NE(rename, std::string::npos) << calls;
    // Searching backwards gives the last flush before the rename, and searching forwards the first
    // one after it. Calls of fdatasync do not count, since "fsync(" does not occur in that name.
    const size_t syncBefore = calls.rfind("fsync(", rename);
    const size_t syncAfter = calls.find("fsync(", rename);
    EXPECT_NE(syncBefore, std::string::npos) << "the new file was not flushed first:\n" << calls;
    EXPECT_NE(syncAfter, std::string::npos) << "the folder was not flushed after:\n" << calls;
}

// Places two files in the folder of temporary files, one made to look an hour old and one just
// written, and runs the shortest command there is. The old one has to go and the new one to stay,
// so age decides here and not the name.
TEST(TrivaultCli, TidiesWhatKilledRunsLeftInTheTemporaryFolder) {
    const std::string folder = WorkFolder();
    // Lies below the `tmp` folder that Start gives the program, and carries the effective user's
    // number in its name. It has to be filled before the program starts.
    const std::string own = folder + "/tmp/trivault-" + std::to_string(::geteuid());
    fs::create_directories(own);
    // With `replace` the mode is exactly read, write and search for the owner, whatever the umask
    // made of the new folder.
    fs::permissions(own, fs::perms::owner_all, fs::perm_options::replace);
    WriteFile(own + "/~kes41.tmp", "an unpacked document of a run that was killed");
    WriteFile(own + "/~kes42.tmp", "in use");
    // Has to come after the writing, which sets the time to the present.
    fs::last_write_time(own + "/~kes41.tmp",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    EXPECT_EQ(Spawn({"--version"}, folder).code, 0);
    EXPECT_FALSE(fs::exists(own + "/~kes41.tmp"));
    EXPECT_TRUE(fs::exists(own + "/~kes42.tmp")) << "just made: may belong to a live run";
}

// Two child processes add 25 parts each to one archive, one command at a time. If a command read
// the archive before the other's save and wrote its own version after it, a part would vanish
// although both commands reported success; so the listing is searched for all 50 names.
TEST(TrivaultCli, TwoWritersAtOnceLoseNoPart) {
    const std::string folder = WorkFolder();
    const std::string archive = folder + "/shared.vnx";
    const std::string part = ReadText(kSamples + "/bracket.stl");
    constexpr int kEach = 25;
    // Two writers, each adding its parts one command at a time, racing for the same archive.
    std::vector<pid_t> writers;
    for (const char* who : {"a", "b"}) {
        const pid_t pid = ::fork();
        // The child must leave with _exit: a return would carry it on through the rest of the test
        // as a second test process, and a plain exit would run the handlers it inherited.
        if (pid == 0) {
            int failed = 0;
            for (int i = 0; i < kEach; ++i) {
                const std::string stl = folder + "/" + who + std::to_string(i) + ".stl";
                WriteFile(stl, part);
                // The writer's letter serves as the tag, so the two children do not write over
                // each other's output files. The sum is at most 25 and so fits into the eight bits
                // of an exit status.
                failed += Finish(Start({"add", archive, stl}, folder, who)).code != 0;
            }
            ::_exit(failed);
        }
        writers.push_back(pid);
    }
    for (const pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an add failed";
    }
    const Outcome list = Spawn({"list", archive}, folder);
    ASSERT_EQ(list.code, 0) << list.err;
    for (const char* who : {"a", "b"})
        for (int i = 0; i < kEach; ++i) {
            const std::string name = std::string(who) + std::to_string(i);
            EXPECT_NE(list.out.find("\n" + name + " "), std::string::npos) << name << " is lost";
        }
}

// The test process takes the archive's lock itself and so plays the other writer. One command with
// --no-wait has to give up at once; a second one has to wait, say for whom, and finish after the
// release.
TEST(TrivaultCli, WaitsForAnotherWriterOrSaysWhoHoldsTheArchive) {
    const std::string folder = WorkFolder();
    const std::string archive = folder + "/held.vnx";
    ASSERT_EQ(Spawn({"add", archive, kSamples + "/gear.stl"}, folder).code, 0);
    const std::string before = ReadText(archive);
    MFileLock held;
    ASSERT_TRUE(held.Acquire(archive).ok());
    // The lock is held by this process, so this is the number the program has to name in its
    // messages.
    const std::string self = std::to_string(::getpid());

    const Outcome refused = Spawn({"add", "--no-wait", archive, kSamples + "/ring.stl"}, folder);
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("another program (process " + self + ") is changing the archive"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(ReadText(archive), before);

    const Started waiting = Start({"remove", archive, "gear"}, folder);
    // Looks at the error file up to 200 times, 50 ms apart, which makes ten seconds at most. If
    // the word never comes the loop just ends, and the search in the finished run's output further
    // down reports it.
    for (int i = 0; i < 200 && ReadText(waiting.errPath).find("waiting") == std::string::npos; ++i)
        ::usleep(50 * 1000);
    EXPECT_EQ(ReadText(archive), before) << "changed while another program held it";
    // Has to come before Finish: the program waits for this lock and Finish waits for the program,
    // so the other order would hang.
    held.Release();
    const Outcome waited = Finish(waiting);
    EXPECT_EQ(waited.code, 0) << waited.err;
    EXPECT_NE(waited.err.find("waiting for process " + self), std::string::npos) << waited.err;
    EXPECT_NE(ReadText(archive), before);
}

// An archive of the named sample parts, made through the program.
std::string MakeArchive(const std::string& folder, const std::vector<std::string>& parts,
                        const std::string& name = "parts.vnx") {
    const std::string archive = folder + "/" + name;
    std::vector<std::string> args{"add", archive};
    for (const std::string& p : parts) args.push_back(kSamples + "/" + p + ".stl");
    // The check that follows is an EXPECT because GoogleTest's ASSERT macros return without a
    // value, which a function with a result does not allow. A test that uses this helper therefore
    // goes on with the path even if the `add` failed.
    const Outcome o = Spawn(args, folder);
    EXPECT_EQ(o.code, 0) << o.err;
    return archive;
}

// Large enough that a batch of them is still under way when the test signals it.
std::vector<std::string> BigInputs(const std::string& folder, int count) {
    // Static, so the sheet is built once and shared by the tests that ask for big files. With 50
    // bytes for a facet and 84 in front, a file of 405,000 facets takes 20,250,084 bytes.
    static const std::vector<testsupport::StlFacet> kSheet =
        testsupport::StlSheet(450, 450);  // 405,000 facets
    std::vector<std::string> paths;
    for (int i = 1; i <= count; ++i) {
        paths.push_back(folder + "/big" + std::to_string(i) + ".stl");
        EXPECT_TRUE(testsupport::WriteBinaryStl(paths.back(), kSheet));
    }
    return paths;
}

// Waits (up to a minute) until `count` files are in `folder`; false when they never are.
bool AwaitFiles(const std::string& folder, size_t count) {
    for (int i = 0; i < 6000; ++i) {
        // The program may not have made the folder yet. With the error code the iterator then
        // compares equal to the end instead of throwing, and the round counts no files.
        std::error_code ec;
        size_t n = 0;
        // Temporary files count as well; what matters to the callers is that work has begun, not
        // that an archive is finished.
        for (const auto& e : fs::directory_iterator(folder, ec)) n += e.is_regular_file() ? 1 : 0;
        if (n >= count) return true;
        ::usleep(10 * 1000);
    }
    return false;
}

// What is wrong with the files a batch left in `folder`: an empty or damaged archive, a
// temporary file; empty when each is a whole archive of its one part.
std::string Leftovers(const std::string& folder) {
    std::string wrong;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        // A new model for each file, so that nothing of the archive before it is left in the count
        // of parts.
        CVnxArchive model;
        // The order of the tests matters: a file with another extension is reported without being
        // opened, and the parts are counted once OpenArchive has returned 0.
        if (e.path().extension() != ".vnx" || model.OpenArchive(e.path().string()) != 0 ||
            model.Parts().size() != 1)
            wrong += name + " (" + std::to_string(fs::file_size(e.path())) + " bytes) ";
    }
    return wrong;
}

void ExpectPackedEach(const std::string& folder, const std::vector<std::string>& inputs) {
    // Leftovers judges the files that are there and cannot tell that one is absent, so the loop
    // looks for the archive of each input besides.
    EXPECT_EQ(Leftovers(folder), "");
    for (const std::string& input : inputs)
        EXPECT_TRUE(fs::exists(folder + "/" + fs::path(input).stem().string() + ".vnx")) << input;
}

// pack of `inputs` into `out`, four at a time.
std::vector<std::string> PackArgs(const std::string& out, const std::vector<std::string>& inputs) {
    // Four jobs match the four big files the signal tests pass in, so all of them can be in
    // progress when the signal comes.
    std::vector<std::string> args{"pack", "-j", "4", "-o", out};
    args.insert(args.end(), inputs.begin(), inputs.end());
    return args;
}

// Runs `args` in a process group of its own and sends `sig` to the group once `count` files
// are in `watched`, that is once the work is under way.
Outcome SignalledUnderWay(const std::vector<std::string>& args, const std::string& folder,
                          const std::string& watched, size_t count, int sig) {
    // The last value is `ownGroup`. Without it the program would stay in the test's process group,
    // and the negative pid below would not name a group.
    const Started run = Start(args, folder, "", {{}, {}, {}, true});
    EXPECT_TRUE(AwaitFiles(watched, count)) << "the work did not start";
    EXPECT_EQ(::kill(-run.pid, sig), 0);
    return Finish(run);
}

// Stops a batch with each of the two signals a program can catch to clean up, and looks at what is
// left in the folder. The last run goes without a signal over the leavings of the second and has
// to end with an archive for each input.
TEST(TrivaultCli, AnInterruptedBatchLeavesOnlyWholeArchivesAndARerunPacksTheRest) {
    const std::string folder = WorkFolder();
    const std::string out = folder + "/out";
    const std::vector<std::string> inputs = BigInputs(folder, 4);
    const std::vector<std::string> args = PackArgs(out, inputs);
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        // Files left from the signal before would satisfy the wait for the first files at once,
        // and the new signal would come too early.
        fs::remove_all(out);
        const Outcome o = SignalledUnderWay(args, folder, out, inputs.size(), sig);
        // The program has to end by the signal itself, not with an exit code; that is how a shell
        // or a script learns that it was interrupted.
        EXPECT_EQ(o.signal, sig) << o.code << " " << o.err;
        EXPECT_EQ(Leftovers(out), "") << "half made after the signal";
    }
    const Outcome again = Spawn(args, folder);
    EXPECT_EQ(again.code, 0) << again.err;
    ExpectPackedEach(out, inputs);
}

// SIGKILL cannot be caught, so the program gets no chance to tidy up, and archives that are still
// empty may stay behind. The next run has to fill those without --force, while a file with
// contents under the same name must be refused.
TEST(TrivaultCli, ARerunReplacesOnlyTheEmptyArchivesAKilledBatchLeft) {
    const std::string folder = WorkFolder();
    const std::string out = folder + "/out";
    const std::vector<std::string> inputs = BigInputs(folder, 4);
    const std::vector<std::string> args = PackArgs(out, inputs);
    EXPECT_EQ(SignalledUnderWay(args, folder, out, inputs.size(), SIGKILL).signal, SIGKILL);
    // What a killed save leaves is a temporary file; the next save tidies it once it is old.
    for (const auto& e : fs::directory_iterator(out))
        if (e.path().extension() == ".tmp") fs::remove(e.path());
    const Outcome again = Spawn(args, folder);
    EXPECT_EQ(again.code, 0) << again.err;
    ExpectPackedEach(out, inputs);

    // A file with contents is still refused without --force.
    WriteFile(out + "/big1.vnx", "someone's file");
    // The refusal alone would not show that the file was spared, so its contents are compared at
    // the end.
    const Outcome refused = Spawn({"pack", "-o", out, inputs[0]}, folder);
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("already exists (--force replaces it)"), std::string::npos)
        << refused.err;
    EXPECT_EQ(ReadText(out + "/big1.vnx"), "someone's file");
}

// The big inputs lie outside `drop`, so that folder holds nothing but what the program makes. It
// is created beforehand, and after the signal it has to be as empty as it was.
TEST(TrivaultCli, AnInterruptedAddOfANewArchiveLeavesNothing) {
    const std::string folder = WorkFolder();
    const std::string drop = folder + "/drop";
    fs::create_directories(drop);
    const std::vector<std::string> inputs = BigInputs(folder, 3);
    std::vector<std::string> args{"add", drop + "/new.vnx"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    // One file is enough to wait for, because the whole command makes a single archive.
    const Outcome o = SignalledUnderWay(args, folder, drop, 1, SIGINT);
    EXPECT_EQ(o.signal, SIGINT) << o.code << " " << o.err;
    EXPECT_TRUE(fs::is_empty(drop)) << Leftovers(drop);
}

// Checks the moment between finding no archive and writing one. The test holds the lock while the
// pack starts, puts an archive in place and lets go; the pack has to notice the file it did not
// see before and refuse to replace it.
TEST(TrivaultCli, APackWaitsForAnAddMakingTheSameArchiveAndKeepsItsParts) {
    const std::string folder = WorkFolder();
    const std::string made = MakeArchive(folder, {"gear"}, "made.vnx");
    const std::string shared = folder + "/shared";
    fs::create_directories(shared);
    // The name the pack will choose for ring.stl in that folder, so both sides want the same file.
    const std::string archive = shared + "/ring.vnx";
    // This process stands for an add that is creating the archive: it holds its lock.
    MFileLock held;
    // The archive does not exist yet, and the lock can be taken for its path all the same; the two
    // sides depend on that to meet before the file is there.
    ASSERT_TRUE(held.Acquire(archive).ok());
    const Started pack = Start({"pack", "-o", shared, kSamples + "/ring.stl"}, folder);
    for (int i = 0; i < 200 && ReadText(pack.errPath).find("waiting") == std::string::npos; ++i)
        ::usleep(50 * 1000);
    EXPECT_NE(ReadText(pack.errPath).find("waiting for process " + std::to_string(::getpid())),
              std::string::npos);
    const std::string bytes = ReadText(made);
    // Done while the lock is still held, in the way an `add` would finish its work. After the
    // release it would be a race with the pack.
    ASSERT_TRUE(ReplaceFile(archive, {std::span(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                bytes.size())})
                    .ok());
    held.Release();
    const Outcome o = Finish(pack);
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("already exists (--force replaces it)"), std::string::npos) << o.err;
    EXPECT_EQ(ReadText(archive), bytes) << "the pack wrote over the add's archive";

    // Side by side for real: whichever goes first, every part reported packed is there.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Each round has to begin without the archive, or the pack would be refused from the start
        // and there would be nothing to race for.
        fs::remove(archive);
        std::vector<std::string> args{"add", archive};
        for (const char* p : {"gear", "bracket", "open_box", "two_shells"})
            args.push_back(kSamples + "/" + p + ".stl");
        // The two runs overlap in one folder, so different tags keep their output files apart.
        const Started adding = Start(args, folder, "add");
        const Started packing =
            Start({"pack", "-o", shared, kSamples + "/ring.stl"}, folder, "pack");
        const Outcome added = Finish(adding), packed = Finish(packing);
        EXPECT_EQ(added.code, 0) << added.err;
        const Outcome list = Spawn({"list", archive}, folder);
        ASSERT_EQ(list.code, 0) << list.err;
        for (const char* p : {"gear", "bracket", "open_box", "two_shells"})
            EXPECT_NE(list.out.find(std::string("\n") + p + " "), std::string::npos) << p;
        // If the pack goes first, the `add` extends its archive and five parts are listed. If the
        // `add` goes first, the pack is refused and the four parts stay. Either order will do, but
        // a pack that reports success must have its part in the list.
        if (packed.code == 0)
            EXPECT_NE(list.out.find("\nring "), std::string::npos) << "a packed part is lost";
        else
            EXPECT_NE(packed.err.find("already exists"), std::string::npos) << packed.err;
    }
}

// A drop folder: others may make files in it but not list it. As root the folder is root's and
// the program runs as `nobody`; otherwise it is the runner's own folder, not readable.
TEST(TrivaultCli, MakesANewArchiveInAFolderItMayWriteButNotList) {
    const std::string folder = WorkFolder();
    const bool root = ::geteuid() == 0;
    const std::string shared = folder + "/shared";  // what the writer may use besides
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    // Write and search permission without read permission lets a process create files in a folder
    // but not list it. 0733 and 01733 take reading from the others, the second with the sticky bit
    // added; 0333 takes it from the owner as well, who is the runner here.
    const std::vector<mode_t> modes =
        root ? std::vector<mode_t>{0733, 01733} : std::vector<mode_t>{0333};
    for (const mode_t mode : modes) {
        SCOPED_TRACE(mode);
        // The number in the name is the mode in decimal, so 0733 gives drop475 and the folders of
        // different modes do not meet.
        const std::string drop = folder + "/drop" + std::to_string(mode);
        fs::create_directories(drop);
        ASSERT_EQ(::chmod(drop.c_str(), mode), 0);
        const std::string archive = drop + "/new.vnx", err = shared + "/stderr.txt";
        // Start cannot be used here: the change of user has to happen in the child, between the
        // fork and the start of the program.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The group is changed first, since after giving up root the process would no longer
            // have the right to do so. The exit codes 10, 11 and 12 tell which step before the
            // program failed, and 10 makes the test skip.
            if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
            // Opened after the change of user, so the file in `shared` is made by the same user
            // that runs the program.
            const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (fd < 0) ::_exit(11);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::setenv("XDG_CACHE_HOME", shared.c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
            ::setenv("TMPDIR", shared.c_str(), 1);
            // Built in the child before the call below, which needs plain pointers that stay valid
            // until the program has replaced this process. execl returns only if it failed.
            const std::string input = kSamples + "/gear.stl";
            ::execl(TRIVAULT_CLI, TRIVAULT_CLI, "add", "-q", archive.c_str(), input.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(12);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "cannot become nobody";
        EXPECT_EQ(WEXITSTATUS(status), 0) << ReadText(err);
        // A runner who is not root could not list the folder either, so it is made readable before
        // the archive and the names in it are examined.
        ASSERT_EQ(::chmod(drop.c_str(), 0755), 0);
        CVnxArchive model;
        ASSERT_EQ(model.OpenArchive(archive), 0);
        EXPECT_EQ(model.Parts().size(), 1u);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(drop)) names.push_back(e.path().filename());
        // The comparison covers the whole folder, so a temporary file left beside the archive
        // would fail it too.
        EXPECT_EQ(names, std::vector<std::string>{"new.vnx"});
    }
}

// The cells of the parts table, row by row, the header and the totals left out. Columns are
// two blanks or more apart; the numbers' groups one.
std::vector<std::vector<std::string>> TableRows(const std::string& table) {
    std::vector<std::vector<std::string>> rows;
    const std::vector<std::string> lines = Lines(table);
    // Starts behind the header and stops before the two lines of totals. The 2 is added on the
    // left because subtracting it from an unsigned size would wrap around for a table with fewer
    // lines.
    for (size_t i = 1; i + 2 < lines.size(); ++i) {
        std::vector<std::string> row;
        const std::string& line = lines[i];
        for (size_t start = 0; start < line.size();) {
            // One blank does not end a cell, so a name such as "Gear Copy" stays in one piece. The
            // last cell has no gap behind it and runs to the end of the line.
            size_t gap = line.find("  ", start);
            if (gap == std::string::npos) gap = line.size();
            std::string cell = line.substr(start, gap - start);
            // Groups of digits are joined, so "200 000" becomes "200000" and can be compared with
            // plain numbers. The first cell is the part's name, whose blanks have to stay.
            if (!row.empty()) std::erase(cell, ' ');
            row.push_back(cell);
            // Jumps over the rest of the gap, which is wider than two blanks wherever a column is
            // padded. If nothing but blanks follows, the row is finished.
            start = line.find_first_not_of(' ', gap);
            if (start == std::string::npos) break;
        }
        rows.push_back(row);
    }
    return rows;
}

// Goes through the spellings the option parser has to accept: letters in one bundle, a value
// attached with or without '=', options after the arguments, and "--" in front of a name that
// starts with a dash. The table at the end holds the mistakes.
TEST(TrivaultCli, TakesBundledShortOptionsAttachedValuesAndArgumentsAfterTheDoubleDash) {
    const std::string folder = WorkFolder();
    const std::string archive = folder + "/a.vnx";
    // Both letters have to take effect: the command is accepted, and the "Adding" line that is
    // looked for next comes from -v although -q is given too.
    const Outcome added = Spawn({"add", "-qv", archive, kSamples + "/gear.stl"}, folder);
    ASSERT_EQ(added.code, 0) << added.err;
    EXPECT_NE(added.err.find("Adding " + kSamples + "/gear.stl"), std::string::npos) << added.err;
    // A part whose name looks like an option, from standard input.
    const Outcome odd =
        Spawn({"add", archive, "-", "--name=-odd"}, folder, StdinFrom(kSamples + "/ring.stl"));
    ASSERT_EQ(odd.code, 0) << odd.err;
    // The same extraction in three spellings, each into a folder of its own, so that a file found
    // later proves that very spelling worked.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"extract", "-o" + folder + "/x1", archive},
                                               {"extract", "--output=" + folder + "/x2", archive},
                                               {"extract", archive, "-o", folder + "/x3"}}) {
        const Outcome o = Spawn(args, folder);
        ASSERT_EQ(o.code, 0) << args[1] << ": " << o.err;
    }
    for (const char* x : {"/x1", "/x2", "/x3"})
        EXPECT_TRUE(SameStl(kSamples + "/gear.stl", folder + x + "/gear.stl")) << x;
    // Without "--" the name -odd would be read as a bundle of options. One part is left because
    // the archive holds gear besides.
    const Outcome removed = Spawn({"remove", archive, "--", "-odd"}, folder);
    EXPECT_EQ(removed.code, 0) << removed.err;
    EXPECT_NE(removed.out.find("removed 1 part, 1 part left"), std::string::npos) << removed.out;

    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // In the first case q is accepted and the message names just the x. In the second the short -o
    // is reported under its long name.
    const Case kUsage[] = {
        {{"list", "-qx", archive}, "unknown option '-x'"},
        {{"extract", archive, "-o"}, "option '--output' needs a value"},
        {{"list", "--quiet=yes", archive}, "option '--quiet' takes no value"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
    };
    for (const Case& c : kUsage) {
        SCOPED_TRACE(c.says);
        const Outcome o = Spawn(c.args, folder);
        // A mistake in the command line gives 2, while a command that was understood and then
        // failed gives 1. The error output is one line about the mistake and one that points to
        // the help, and standard output stays empty.
        EXPECT_EQ(o.code, 2);
        const std::vector<std::string> lines = Lines(o.err);
        ASSERT_EQ(lines.size(), 2u) << o.err;
        EXPECT_EQ(lines[0], std::string("trivault-cli: ") + c.says);
        EXPECT_EQ(lines[1].rfind("Try 'trivault-cli ", 0), 0u) << o.err;
        EXPECT_EQ(o.out, "");
    }
}

TEST(TrivaultCli, ReadsAndWritesTheStandardStreamsForDash) {
    const std::string folder = WorkFolder();
    const std::string archive = folder + "/a.vnx";
    // No --name is given, and the part gets the name "stdin", under which it is asked for further
    // down.
    const Outcome piped =
        Spawn({"add", archive, "-"}, folder, StdinFrom(kSamples + "/bracket.stl"));
    ASSERT_EQ(piped.code, 0) << piped.err;
    const Outcome named = Spawn({"add", archive, "-", "--name", "Gear Copy"}, folder,
                                StdinFrom(kSamples + "/gear.stl"));
    ASSERT_EQ(named.code, 0) << named.err;

    const std::string stl = folder + "/out.stl";
    // The part was added as "Gear Copy", so this also shows that names are found whatever their
    // case. Standard output goes to a file that has to be a proper STL, so a message mixed into it
    // would spoil the comparison.
    const Outcome extracted =
        Spawn({"extract", archive, "GEAR COPY", "-o", "-"}, folder, StdoutTo(stl));
    ASSERT_EQ(extracted.code, 0) << extracted.err;
    EXPECT_TRUE(SameStl(kSamples + "/gear.stl", stl));
    EXPECT_FALSE(fs::exists(folder + "/-"));
    const std::string ascii = folder + "/out_ascii.stl";
    ASSERT_EQ(
        Spawn({"extract", archive, "stdin", "--ascii", "-o", "-"}, folder, StdoutTo(ascii)).code,
        0);
    EXPECT_EQ(ReadText(ascii).rfind("solid", 0), 0u);
    EXPECT_TRUE(SameThroughAscii(kSamples + "/bracket.stl", ascii));

    struct Picture {
        std::vector<std::string> args;
        uint32_t width;
    };
    const Picture kPictures[] = {
        {{"preview", archive, "stdin", "-o", "-"}, 400},
        {{"preview", archive, "stdin", "--small", "-o", "-"}, 67},
        {{"thumbnail", "-s", "48", kSamples + "/ring.stl", "-"}, 48},
    };
    // Reading the width needs a PNG in the output file, and an empty error stream shows that the
    // commands add no remarks when the picture itself goes to standard output.
    for (const Picture& p : kPictures) {
        SCOPED_TRACE(p.args[0]);
        const std::string png = folder + "/out.png";
        const Outcome o = Spawn(p.args, folder, StdoutTo(png));
        ASSERT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(ReadPngSize(png).width, p.width);
        EXPECT_FALSE(fs::exists(folder + "/-"));
    }
}

TEST(TrivaultCli, RefusesACutAsciiFileAndSaysWhatTheGridLeftOut) {
    using testsupport::AsciiStlFacet;
    const std::string folder = WorkFolder();
    const std::string archive = folder + "/a.vnx";
    const std::string good = AsciiStlFacet("0 0 1", "0 0 0", "1 0 0", "0 1 0") +
                             AsciiStlFacet("0 0 1", "1 0 0", "2 0 0", "1 1 0");
    // Facet 3 is cut inside its second vertex line, line 19 of the text.
    const std::string cut = folder + "/cut.stl";
    WriteFile(cut, "solid x\n" + good + "facet normal 0 0 1\nouter loop\nvertex 2 0 0\nvertex 3 0");
    // Two facets collapse on the grid (corners 0.00001 apart), one repeats the first.
    const std::string collapsed = AsciiStlFacet("0 0 1", "5 0 0", "6 0 0", "5.00001 0 0");
    const std::string lossy = folder + "/lossy.stl";
    // The last facet has the corners of the first one but starts at another of them, and it still
    // counts as a repeat. Of the five facets two collapse and one repeats, which leaves the 2
    // triangles checked at the end.
    WriteFile(lossy, "solid x\n" + good + collapsed + collapsed +
                         AsciiStlFacet("0 0 1", "1 0 0", "0 1 0", "0 0 0") + "endsolid x\n");
    const std::string ends =
        ": There was an error during file access.: ascii STL ends inside "
        "facet 3 at line 19\n";
    // Builds both lines in full, as the error output is compared as a whole. The wording differs
    // for one facet and for several, and the source is named the way the user gave it or as
    // standard input.
    const auto leftOut = [](const std::string& who) {
        return "trivault-cli: " + who +
               ": 2 facets collapse on the 1/10000 grid and were left out\n"
               "trivault-cli: " +
               who + ": 1 facet repeats an earlier facet and was left out\n";
    };
    struct Case {
        std::vector<std::string> args;
        std::string input;  // standard input
        int code;
        std::string err;
    };
    // The cases run in this order on one archive, and the list of names at the end depends on it:
    // the two refused inputs leave no part, and the others appear in the order they were added.
    // The `pack` writes elsewhere. The case with -q shows that the remarks on lost facets are not
    // silenced.
    const Case cases[] = {
        {{"add", archive, cut}, "", 1, "trivault-cli: " + cut + ends},
        {{"add", archive, "-", "--name", "x"}, cut, 1, "trivault-cli: standard input" + ends},
        {{"add", archive, lossy}, "", 0, leftOut(lossy)},
        {{"add", "-q", archive, "-", "--name", "y"}, lossy, 0, leftOut("standard input")},
        {{"add", archive, kSamples + "/gear.stl"}, "", 0, ""},
        {{"pack", "-o", folder + "/out", lossy}, "", 0, leftOut(lossy)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        // An empty input means /dev/null, so a command that is given a file finds nothing to read
        // on standard input.
        const Outcome o = Spawn(c.args, folder, StdinFrom(c.input));
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.err, c.err);
    }
    CVnxArchive model;
    ASSERT_EQ(model.OpenArchive(archive), 0);
    std::vector<std::string> names;
    for (const PartEntry& part : model.Parts()) names.push_back(part.name);
    // The cut file must not have left a part behind, neither under its own name nor under the "x"
    // it was given.
    EXPECT_EQ(names, (std::vector<std::string>{"lossy", "y", "gear"}));
    EXPECT_EQ(model.GetPartTriangles("lossy"), 2u);
}

// Takes the table meant for people as the reference and compares the output for scripts with it,
// figure by figure. In a row the cells are name, size, packed size, ratio and triangles, and the
// numbers 0 to 4 below refer to that order.
TEST(TrivaultCli, ListsAndVerifiesForScriptsWithTheTablesFigures) {
    const std::string folder = WorkFolder();
    const std::string archive = MakeArchive(folder, {"gear", "ring", "two_shells"});
    const Outcome table = Spawn({"list", archive}, folder);
    ASSERT_EQ(table.code, 0) << table.err;
    const std::vector<std::vector<std::string>> rows = TableRows(table.out);
    ASSERT_EQ(rows.size(), 3u) << table.out;

    const Outcome bytes = Spawn({"list", "--bytes", archive}, folder);
    ASSERT_EQ(bytes.code, 0) << bytes.err;
    const std::vector<std::string> lines = Lines(bytes.out);
    // The output with --bytes has neither header nor totals, so its lines match the rows one to
    // one.
    ASSERT_EQ(lines.size(), rows.size()) << bytes.out;
    for (size_t i = 0; i < rows.size(); ++i) {
        std::vector<std::string> fields;
        std::string field;
        // The tab added at the end closes the last field, and an empty field is kept, so that a
        // missing value would not shift the others.
        for (const char c : lines[i] + "\t") {
            if (c != '\t') {
                field += c;
                continue;
            }
            fields.push_back(field);
            field.clear();
        }
        std::vector<std::string> expected = rows[i];
        expected[3].pop_back();  // the table's "%"
        EXPECT_EQ(fields, expected) << lines[i];
    }

    for (const char* command : {"list", "verify"}) {
        SCOPED_TRACE(command);
        const Outcome o = Spawn({command, "--json", archive}, folder);
        ASSERT_EQ(o.code, 0) << o.err;
        const std::string json = folder + "/" + command + ".json";
        WriteFile(json, o.out);
        // Python's parser serves as a second opinion, independent of the library that reads the
        // text next.
        EXPECT_EQ(std::system(("python3 -m json.tool " + json + " >/dev/null").c_str()), 0)
            << o.out;
        // With exceptions turned off a broken text gives a discarded value, which the check below
        // can report together with the output.
        const nlohmann::json doc = nlohmann::json::parse(o.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << o.out;
        EXPECT_EQ(doc["archive"], archive);
        ASSERT_EQ(doc["parts"].size(), rows.size());
        uint64_t total = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            const nlohmann::json& part = doc["parts"][i];
            EXPECT_EQ(part["name"], rows[i][0]);
            EXPECT_EQ(std::to_string(part["triangles"].get<uint64_t>()), rows[i][4]);
            total += part["triangles"].get<uint64_t>();
            // The output of `verify` is checked for the result of the part here, and the sizes and
            // the ratio are left to `list`.
            if (std::string(command) == "verify") {
                EXPECT_EQ(part["ok"], true);
                continue;
            }
            EXPECT_EQ(std::to_string(part["size"].get<int64_t>()), rows[i][1]);
            EXPECT_EQ(std::to_string(part["packed"].get<int64_t>()), rows[i][2]);
            // The ratio is a fraction here and a whole percentage in the table: 0.256 becomes
            // 25.6, is rounded to 26 and compared as "26%".
            EXPECT_EQ(std::to_string(std::lround(part["ratio"].get<double>() * 100)) + "%",
                      rows[i][3]);
        }
        if (std::string(command) == "verify") {
            EXPECT_EQ(doc["verified"], rows.size());
            EXPECT_EQ(doc["failed"], 0);
        } else {
            EXPECT_EQ(doc["total_triangles"], total);
            const size_t at = table.out.find("Total triangles: ");
            ASSERT_NE(at, std::string::npos);
            // The label is 17 characters long; what lies between it and the end of the line is the
            // number, whose groups are joined before the comparison.
            std::string shown = table.out.substr(at + 17, table.out.find('\n', at) - at - 17);
            std::erase(shown, ' ');
            EXPECT_EQ(shown, std::to_string(total));
            EXPECT_NE(table.out.find("Memory usage in Partscope: " +
                                     doc["memory_estimate"].get<std::string>() + "\n"),
                      std::string::npos);
            // The estimate counts 100 bytes for a triangle, so 1,000 triangles would give 100,000.
            EXPECT_EQ(doc["memory_bytes"], total * 100);
        }
    }
}

// Collects failures from different commands and expects one line for each, starting with the
// program's name and the thing that failed. Each command is then run again with -v, which may add
// to that line but not change it.
TEST(TrivaultCli, SaysEachFailureInOneLine) {
    const std::string folder = WorkFolder();
    const std::string archive = MakeArchive(folder, {"gear"});
    const std::string damaged = folder + "/damaged.vnx";
    // The first 40 bytes of an archive made a moment before, so its beginning is real and the rest
    // is gone.
    WriteFile(damaged, ReadText(archive).substr(0, 40));
    const std::string bad = folder + "/bad.stl";
    WriteFile(bad, std::string(135, '\0'));  // neither 84 + 50 n bytes nor ASCII
    const std::string text = folder + "/notes.txt";
    WriteFile(text, "notes");
    // Kept for the comparison at the end: none of the failing commands may change the archive, and
    // several of them are given it.
    const std::string archiveBytes = ReadText(archive);
    struct Case {
        std::vector<std::string> args;
        std::string line;  // the start of the one line
        // Empty for most cases. Two need it, one to send the bad STL to standard input and one to
        // make writing the list fail.
        Streams streams = {};
    };
    const std::string access = "There was an error during file access.: ";
    const Case kCases[] = {
        {{"list", damaged}, "trivault-cli: " + damaged + ": " + access + "damaged archive payload"},
        {{"verify", folder + "/none.vnx"},
         "trivault-cli: " + folder + "/none.vnx: " + access + "was not found"},
        {{"list", folder + "/a.zip"},
         "trivault-cli: " + folder +
             "/a.zip: The file format is not supported.: an archive's name ends in .vnx"},
        {{"add", archive, bad}, "trivault-cli: " + bad + ": " + access + "binary STL length 135"},
        {{"add", archive, text},
         "trivault-cli: " + text + ": The file format is not supported.: only mesh files"},
        {{"add", archive, "-"},
         "trivault-cli: standard input: " + access + "binary STL length 135",
         StdinFrom(bad)},
        {{"remove", archive, "sprocket"},
         "trivault-cli: sprocket: The part is not in the archive.: no part of that name "
         "in " +
             archive},
        {{"extract", archive, "-o", text},
         "trivault-cli: " + text + ": cannot create the folder: "},
        {{"preview", archive, "gear", "-o", text},
         "trivault-cli: " + text + ": exists and is not a PNG image"},
        {{"list", archive}, "trivault-cli: standard output: cannot write: ", StdoutTo("/dev/full")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        const Outcome o = Spawn(c.args, folder, c.streams);
        EXPECT_EQ(o.code, 1);
        // A second line, for example one that repeats the error in other words, would fail here.
        // The line may be longer than the expected text, because the system's own message can
        // follow it.
        ASSERT_EQ(Lines(o.err).size(), 1u) << o.err;
        EXPECT_EQ(o.err.rfind(c.line, 0), 0u) << o.err;
        // -v says more, after the line and set off from it.
        std::vector<std::string> verbose = c.args;
        // The option stands in front of the command here, so it has to be accepted in that place
        // as well.
        verbose.insert(verbose.begin(), "-v");
        const Outcome v = Spawn(verbose, folder, c.streams);
        // The plain run's output is looked for as a whole, its newline included, so the details
        // may stand around that line but not inside it.
        EXPECT_NE(v.err.find(o.err), std::string::npos) << v.err;
    }
    EXPECT_EQ(ReadText(archive), archiveBytes);
    const Outcome v = Spawn({"-v", "add", archive, bad}, folder);
    EXPECT_NE(v.err.find("\n  while: Adding " + bad + "\n  status: "), std::string::npos) << v.err;
}

// Adds a file whose name equals that of a part except for case, first with --skip-existing, then
// with --replace, then with neither. The number of triangles tells which mesh the archive holds
// after each step, and the steps build on one another.
TEST(TrivaultCli, ReplacesOrKeepsAPartOfTheSameName) {
    const std::string folder = WorkFolder();
    const std::string archive = MakeArchive(folder, {"gear", "ring"});
    // Another mesh under the name of a part.
    const std::string other = folder + "/GEAR.stl";
    WriteFile(other, ReadText(kSamples + "/bracket.stl"));
    CVnxArchive model;
    // The program changes the file in another process, so the model has to be emptied and loaded
    // again before each look at it.
    const auto reopen = [&] {
        model.ClearArchive();
        EXPECT_EQ(model.OpenArchive(archive), 0);
    };
    reopen();
    const uint32_t gearTriangles = model.GetPartTriangles("gear");
    const uint32_t bracketTriangles = [&] {
        MStlBase m;
        EXPECT_TRUE(ReadStlFile(other, m).ok());
        return m.FacetCount();
    }();
    // With equal counts the checks below could not tell a kept part from a replaced one.
    ASSERT_NE(gearTriangles, bracketTriangles);

    const Outcome kept = Spawn({"add", "--skip-existing", archive, other}, folder);
    EXPECT_EQ(kept.code, 0) << kept.err;
    // Keeping the old part counts as success, yet the user is told that the file was passed over.
    EXPECT_NE(kept.err.find("trivault-cli: " + other + ": the archive has a part named 'GEAR'"),
              std::string::npos)
        << kept.err;
    reopen();
    EXPECT_EQ(model.Parts().size(), 2u);
    EXPECT_EQ(model.GetPartTriangles("gear"), gearTriangles);

    const Outcome replaced = Spawn({"add", "--replace", archive, other}, folder);
    EXPECT_EQ(replaced.code, 0) << replaced.err;
    EXPECT_NE(replaced.out.find("1 part added (1 replaced), now 2 parts"), std::string::npos)
        << replaced.out;
    reopen();
    EXPECT_EQ(model.Parts().size(), 2u);
    EXPECT_EQ(model.GetPartTriangles("gear"), bracketTriangles);

    // A replacement that cannot be read leaves the part as it was.
    const std::string bad = folder + "/bad/ring.stl";
    // A folder of its own lets the broken file be called ring.stl and so aim at the existing part
    // "ring".
    fs::create_directories(folder + "/bad");
    WriteFile(bad, std::string(135, '\0'));
    const std::string before = ReadText(archive);
    EXPECT_EQ(Spawn({"add", "--replace", archive, bad}, folder).code, 1);
    EXPECT_EQ(ReadText(archive), before);

    const Outcome unique = Spawn({"add", archive, other}, folder);
    EXPECT_EQ(unique.code, 0) << unique.err;
    reopen();
    // Without either option the name in use is not an error: the part comes in beside the other
    // one under a numbered name.
    EXPECT_GE(model.FindPart("GEAR (2)"), 0);
}

// Covers what the program does without real work, and then where the demo looks for its samples.
// The usage goes to the error stream with code 2 when it was not asked for, while --help succeeds
// and prints to standard output.
TEST(TrivaultCli, ShowsTheUsageWithoutArgumentsAndRunsTheDemoOnlyWhenAsked) {
    const std::string folder = WorkFolder();
    const Outcome bare = Spawn({}, folder);
    EXPECT_EQ(bare.code, 2);
    EXPECT_EQ(bare.out, "");
    EXPECT_EQ(bare.err.rfind("Usage: trivault-cli COMMAND", 0), 0u) << bare.err;
    EXPECT_FALSE(fs::exists(folder + "/trivault-demo"));
    const Outcome help = Spawn({"--help"}, folder);
    EXPECT_EQ(help.code, 0);
    // The line break and two blanks in front tie the match to the start of a line in the list of
    // commands, so a word in running text does not count.
    for (const char* command : {"add", "list", "remove", "extract", "preview", "thumbnail",
                                "verify", "pack", "demo", "help"})
        EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
    const Outcome version = Spawn({"--version"}, folder);
    EXPECT_EQ(version.out, std::string("trivault-cli ") + TRIVAULT_VERSION + "\n");

    // A copy of the program elsewhere has no samples beside it, and says where it looked.
    const std::string copy = folder + "/bin/trivault-cli";
    fs::create_directories(folder + "/bin");
    fs::copy_file(TRIVAULT_CLI, copy);
    // The copy has no samples beside it, and Start has removed TRIVAULT_SAMPLES from the
    // environment, so a setting of the tester cannot lead it to them.
    const Outcome lost = Spawn({"demo", "-o", folder + "/demo"}, folder, Program(copy));
    EXPECT_EQ(lost.code, 1);
    ASSERT_EQ(Lines(lost.err).size(), 1u) << lost.err;
    EXPECT_NE(lost.err.find("no sample parts found; looked in " + folder + "/bin/samples"),
              std::string::npos)
        << lost.err;
    // Installed, the samples are in the data folder.
    fs::create_directories(folder + "/share/trivault");
    // Now the samples lie in share/trivault next to the copy's bin folder. The program is the same
    // as before, so the success comes from this folder.
    fs::copy(kSamples, folder + "/share/trivault/samples");
    const Outcome installed = Spawn({"demo", "-o", folder + "/demo"}, folder, Program(copy));
    EXPECT_EQ(installed.code, 0) << installed.err;
    EXPECT_NE(installed.out.find("from " + folder + "/share/trivault/samples\n"), std::string::npos)
        << installed.out;
}

// Gives `pack` the whole corpus, refused files included, and one more file that is cut short. The
// test finds out for itself which files can be read and derives the expected counts from that, so
// the corpus may change without the figures here.
TEST(TrivaultCli, PacksTheCorpusFileByFileInParallelAndGoesOnAfterAFailure) {
    M_SKIP_WITHOUT_CORPUS();
    const fs::path corpus = testsupport::CorpusDir();
    const std::string folder = WorkFolder();
    std::vector<std::string> inputs, readable;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (entry.path().extension() != ".stl") continue;
        inputs.push_back(entry.path().string());
        MStlBase mesh;
        if (ReadStlFile(entry.path().string(), mesh).ok()) readable.push_back(entry.path().stem());
    }
    ASSERT_GE(readable.size(), 20u);
    const std::string damaged = folder + "/damaged.stl";
    // 4 x 4 squares of two facets make 32 facets and 1,684 bytes. Less 7 that is 1,677, which
    // breaks off within the last facet.
    std::vector<uint8_t> grid = GridStl(4, 4);
    grid.resize(grid.size() - 7);  // cut inside its last facet
    WriteFile(damaged, grid);
    inputs.push_back(damaged);
    std::vector<std::string> args{"pack", "-j", "4", "-o", folder + "/out"};
    args.insert(args.end(), inputs.begin(), inputs.end());

    const auto start = std::chrono::steady_clock::now();
    const Outcome o = Spawn(args, folder);
    // A generous bound that catches a batch that hangs; it does not measure speed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(o.code, 1);
    ExpectNoTerminalDrawing(o.err);
    // The damaged file is among the inputs but not among the readable ones, so it is counted here
    // as well, and the exit code has to be 1 even if the corpus holds no other bad file.
    const size_t failed = inputs.size() - readable.size();
    EXPECT_NE(o.out.find(folder + "/out: " + std::to_string(readable.size()) + " files packed, " +
                         std::to_string(failed) + " failed; "),
              std::string::npos)
        << o.out;
    // A line for each failure; the others tell of facets the grid left out of a file packed.
    const std::vector<std::string> said = Lines(o.err);
    // Remarks on facets that were left out end in " left out" and belong to files that were
    // packed, so they are taken out before the lines are compared with the number of failures.
    EXPECT_EQ(
        size_t(std::count_if(said.begin(), said.end(),
                             [](const std::string& line) { return !line.ends_with(" left out"); })),
        failed)
        << o.err;
    EXPECT_NE(o.err.find("trivault-cli: " + damaged + ": "), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(folder + "/out/damaged.vnx")) << "a failure leaves no archive";
    for (const std::string& stem : readable) {
        // Each archive is opened in a fresh model and has to hold one part, named after its file,
        // so that no file ended up in another's archive while four were packed at a time.
        CVnxArchive model;
        ASSERT_EQ(model.OpenArchive(folder + "/out/" + stem + ".vnx"), 0) << stem;
        ASSERT_EQ(model.Parts().size(), 1u) << stem;
        EXPECT_EQ(model.Parts()[0].name, stem);
    }
    // Packed again, the archives are there: only --force replaces them.
    const Outcome again = Spawn(
        {"pack", "-o", folder + "/out", corpus.string() + "/" + readable.front() + ".stl"}, folder);
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.err.find("already exists (--force replaces it)"), std::string::npos);
    const std::string first = corpus.string() + "/" + readable.front() + ".stl";
    // The same file and folder as in the refused run, so --force is what makes the difference.
    const Outcome forced = Spawn({"pack", "--force", "-o", folder + "/out", first}, folder);
    EXPECT_EQ(forced.code, 0) << forced.err;
}

// Writes to /dev/full, where Linux lets the opening succeed and the writing fail for want of
// space. Output is commonly buffered, so the error may not show until the buffer is flushed at the
// end; a program that did not look then would report success with nothing written.
TEST(TrivaultCli, AFailingWriteToStandardOutputIsAFailure) {
    const std::string folder = WorkFolder();
    const std::string archive = MakeArchive(folder, {"bracket"});
    // Covers tables, JSON, plain fields, an STL and two pictures, and with `pack` a command whose
    // real result goes to a file and whose summary alone is lost.
    const std::vector<std::vector<std::string>> kCommands = {
        {"list", archive},
        {"list", "--json", archive},
        {"list", "--bytes", archive},
        {"verify", "--json", archive},
        {"extract", archive, "bracket", "-o", "-"},
        {"preview", archive, "bracket", "-o", "-"},
        {"thumbnail", archive, "-"},
        {"pack", "-o", folder + "/packed", kSamples + "/gear.stl"},
    };
    for (const auto& args : kCommands) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const Outcome o = Spawn(args, folder, StdoutTo("/dev/full"));
        EXPECT_EQ(o.code, 1);
        // The text is compared as a whole, so the failure has to be reported once and with nothing
        // beside it.
        EXPECT_EQ(o.err, "trivault-cli: standard output: cannot write: No space left on device\n");
    }
}

}  // namespace
