// trivault-cli as a user runs it: the real program in its own process, its outputs going to
// files (never a terminal), with a private temporary folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "Commands.h"
#include "foundation/MFile.h"
#include "foundation/MFileLock.h"
#include "foundation/MFileName.h"
#include "foundation/MMemFile.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlCompare.h"
#include "mesh/MStlFileReader.h"

extern char** environ;

namespace {

using namespace clitest;

struct Outcome {
    int code = -1;   // the exit code; -1 when the program did not exit by itself
    int signal = 0;  // the signal that ended it, if one did
    std::string out, err;
};

// A run of the program that has been started and not yet waited for.
struct Started {
    pid_t pid = 0;
    std::string outPath, errPath;
};

// Starts the program with `args` in `folder`, which also gets its temporary folder; `tag`
// names its output files, so that several runs can go at once.
Started Start(const std::vector<std::string>& args, const std::string& folder,
              const std::string& tag = "") {
    const std::string temp = folder + "/tmp";
    fs::create_directories(temp);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("TMPDIR=", 0) != 0)
            env.push_back(entry);
    }
    env.push_back("XDG_RUNTIME_DIR=" + temp);
    env.push_back("TMPDIR=" + temp);
    std::vector<std::string> argv{TRIVAULT_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> p;
        for (std::string& s : strings) p.push_back(s.data());
        p.push_back(nullptr);
        return p;
    };
    std::vector<char*> argp = pointers(argv), envp = pointers(env);

    Started run;
    run.outPath = folder + "/stdout" + tag + ".txt";
    run.errPath = folder + "/stderr" + tag + ".txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, run.outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, run.errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int spawned =
        posix_spawn(&run.pid, TRIVAULT_CLI, &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << TRIVAULT_CLI;
        run.pid = 0;
    }
    return run;
}

Outcome Finish(const Started& run) {
    Outcome o;
    if (run.pid == 0) return o;
    int status = 0;
    while (waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) o.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    o.out = Contents(run.outPath);
    o.err = Contents(run.errPath);
    return o;
}

// Runs the program with `args` in `folder` and waits for it.
Outcome Spawn(const std::vector<std::string>& args, const std::string& folder) {
    return Finish(Start(args, folder));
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
    EXPECT_EQ(err.find('\r'), std::string::npos) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
}

TEST(TrivaultCli, PacksListsAndExtractsTheCorpusWithoutLoss) {
    const fs::path corpus = TRIVAULT_CORPUS_DIR;
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    // Some corpus files are refused by design (bad lengths, truncation): only what the
    // reader accepts can be packed.
    std::vector<std::string> sources;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (entry.path().extension() != ".stl") continue;
        MStlBase mesh;
        if (ReadStlFile(entry.path().string(), mesh).ok()) sources.push_back(entry.path().string());
    }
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
    for (const std::string& s : sources)
        EXPECT_NE(listed.out.find("\n" + fs::path(s).stem().string() + " "), std::string::npos)
            << s << "\n"
            << listed.out;

    for (const bool ascii : {false, true}) {
        SCOPED_TRACE(ascii ? "ascii" : "binary");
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

TEST(TrivaultCli, ReportsADamagedArchiveAndNeverCrashes) {
    const std::string folder = WorkFolder();
    const std::string archive = folder + "/good.vnx";
    const Outcome made =
        Spawn({"add", archive, kSamples + "/gear.stl", kSamples + "/ring.stl"}, folder);
    ASSERT_EQ(made.code, 0) << made.err;
    const std::string good = Contents(archive);
    ASSERT_GT(good.size(), 100u);

    struct Damage {
        std::string why;
        std::string bytes;
    };
    std::vector<Damage> damages;
    for (const size_t keep :
         {size_t(0), size_t(5), size_t(8), size_t(13), good.size() / 2, good.size() - 1})
        damages.push_back({"truncated to " + std::to_string(keep), good.substr(0, keep)});
    for (const size_t at : {size_t(3), size_t(5), size_t(20), good.size() / 2, good.size() - 1}) {
        std::string flipped = good;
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
            EXPECT_EQ(o.signal, 0);
            EXPECT_EQ(o.code, 1) << o.out << o.err;
            // The document's message after the archive's path, then why.
            EXPECT_NE(o.err.find(damaged + "\n\n"), std::string::npos) << o.err;
            EXPECT_NE(o.err.find("trivault-cli: " + damaged + ": "), std::string::npos) << o.err;
            EXPECT_EQ(o.err.find("Sanitizer"), std::string::npos) << o.err;
            EXPECT_EQ(o.err.find("runtime error"), std::string::npos) << o.err;
        }
    }
}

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
        EXPECT_EQ(size_t(std::count(listed.out.begin(), listed.out.end(), '\n')),
                  samples.size() + 3)
            << listed.out;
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
        Contents(std::string(TRIVAULT_SOURCE_DIR) + "/cli/data/trivault.thumbnailer");
    ASSERT_EQ(entry.rfind("[Thumbnailer Entry]\n", 0), 0u) << entry;
    std::map<std::string, std::string> keys;
    for (size_t start = 0, nl; (nl = entry.find('\n', start)) != std::string::npos;
         start = nl + 1) {
        const std::string line = entry.substr(start, nl - start);
        if (const size_t eq = line.find('='); eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    EXPECT_EQ(keys["TryExec"], "trivault-cli");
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
        const Outcome o = Spawn({words.begin() + 1, words.end()}, folder);
        ASSERT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(ReadPngSize(png).width, 64u);
        EXPECT_EQ(ReadPngSize(png).height, 64u);
        fs::remove(png);
    }
}

// A binary STL of a flat grid of `columns` x `rows` squares, two facets each.
std::string GridStl(int columns, int rows) {
    std::string b(80, ' ');
    const uint32_t n = uint32_t(2 * columns * rows);
    b.append(reinterpret_cast<const char*>(&n), 4);
    const auto facet = [&b](float x0, float y0, float x1, float y1, float x2, float y2) {
        const float v[12] = {0, 0, 1, x0, y0, 0, x1, y1, 0, x2, y2, 0};
        b.append(reinterpret_cast<const char*>(v), sizeof v);
        b.append(2, '\0');
    };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const float x = float(c), y = float(r);
            facet(x, y, x + 1, y, x + 1, y + 1);
            facet(x, y, x + 1, y + 1, x, y + 1);
        }
    return b;
}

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
    const Case kCases[] = {
        {{big, png, "--max-triangles", "199999"}, "more than the limit of 199999", true},
        {{archive, png, "--max-triangles", "1000"}, "part 'big' has 200000 triangles", true},
        {{big, png, "--timeout", "0.001"}, "gave up after 0.001 s (--timeout)", true},
        {{archive, png, "--max-memory", "4M"}, "more memory than the limit", false},
    };
#if defined(__SANITIZE_ADDRESS__)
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
        EXPECT_FALSE(fs::exists(png));
    }
    const Outcome o = Spawn({"thumbnail", archive, png}, folder);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(ReadPngSize(png).width, 128u);
}

TEST(TrivaultCli, ASaveIsOnDiskBeforeItReplacesTheArchiveAndTheRenameAfter) {
    const std::string folder = WorkFolder();
    const std::string log = folder + "/calls.txt";
    if (std::system(("strace -o " + log + " true >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "strace cannot trace here";
    const std::string archive = folder + "/a.vnx";
    const std::string command = "strace -f -e trace=fsync,fdatasync,rename,renameat,renameat2 -o " +
                                log + " " + TRIVAULT_CLI + " add " + archive + " " + kSamples +
                                "/gear.stl >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string calls = Contents(log);
    const size_t rename = calls.find("a.vnx\"");  // the rename onto the archive
    ASSERT_NE(rename, std::string::npos) << calls;
    const size_t syncBefore = calls.rfind("fsync(", rename);
    const size_t syncAfter = calls.find("fsync(", rename);
    EXPECT_NE(syncBefore, std::string::npos) << "the new file was not flushed first:\n" << calls;
    EXPECT_NE(syncAfter, std::string::npos) << "the folder was not flushed after:\n" << calls;
}

TEST(TrivaultCli, TidiesWhatKilledRunsLeftInTheTemporaryFolder) {
    const std::string folder = WorkFolder();
    const std::string own = folder + "/tmp/trivault-" + std::to_string(::geteuid());
    fs::create_directories(own);
    fs::permissions(own, fs::perms::owner_all, fs::perm_options::replace);
    WriteFile(own + "/~kes41.tmp", "an unpacked document of a run that was killed");
    WriteFile(own + "/~kes42.tmp", "in use");
    fs::last_write_time(own + "/~kes41.tmp",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    EXPECT_EQ(Spawn({"--version"}, folder).code, 0);
    EXPECT_FALSE(fs::exists(own + "/~kes41.tmp"));
    EXPECT_TRUE(fs::exists(own + "/~kes42.tmp")) << "just made: may belong to a live run";
}

TEST(TrivaultCli, TwoWritersAtOnceLoseNoPart) {
    const std::string folder = WorkFolder();
    const std::string archive = folder + "/shared.vnx";
    const std::string part = Contents(kSamples + "/bracket.stl");
    constexpr int kEach = 25;
    // Two writers, each adding its parts one command at a time, racing for the same archive.
    std::vector<pid_t> writers;
    for (const char* who : {"a", "b"}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            int failed = 0;
            for (int i = 0; i < kEach; ++i) {
                const std::string stl = folder + "/" + who + std::to_string(i) + ".stl";
                WriteFile(stl, part);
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

TEST(TrivaultCli, WaitsForAnotherWriterOrSaysWhoHoldsTheArchive) {
    const std::string folder = WorkFolder();
    const std::string archive = folder + "/held.vnx";
    ASSERT_EQ(Spawn({"add", archive, kSamples + "/gear.stl"}, folder).code, 0);
    const std::string before = Contents(archive);
    MFileLock held;
    ASSERT_TRUE(held.Acquire(archive).ok());
    const std::string self = std::to_string(::getpid());

    const Outcome refused =
        Spawn({"add", "--no-wait", archive, kSamples + "/ring.stl"}, folder);
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("another program (process " + self + ") is changing the archive"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(Contents(archive), before);

    const Started waiting = Start({"remove", archive, "gear"}, folder);
    for (int i = 0; i < 200 && Contents(waiting.errPath).find("waiting") == std::string::npos;
         ++i)
        ::usleep(50 * 1000);
    EXPECT_EQ(Contents(archive), before) << "changed while another program held it";
    held.Release();
    const Outcome waited = Finish(waiting);
    EXPECT_EQ(waited.code, 0) << waited.err;
    EXPECT_NE(waited.err.find("waiting for process " + self), std::string::npos) << waited.err;
    EXPECT_NE(Contents(archive), before);
}

}  // namespace
