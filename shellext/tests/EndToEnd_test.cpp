// The whole way: the real program registered on a bus of the test's own, started by the bus
// when the handler asks for its automation object.

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "app/SettingsFile.h"
#include "archive/CVnxArchive.h"

namespace fs = std::filesystem;
using namespace shellext;
using shxtest::Handler;
using shxtest::PrivateBus;
using shxtest::RecordingMenu;
using shxtest::ScopedEnv;
using testsupport::TempFolder;

namespace {

using testsupport::WriteTetrahedron;

// Gone means reaped too: the bus's helper collects its programs only while the bus runs, and
// a program left to an init that never reaps would stay behind as a zombie.
bool Gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

template <typename Done>
bool WaitFor(Done done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::vector<std::string> MenuTexts(Handler& handler) {
    RecordingMenu menu;
    handler->QueryContextMenu(&menu, 0, 0, 10, 0);
    std::vector<std::string> texts;
    for (const auto& item : menu.items) texts.push_back(item.text);
    return texts;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef TRIVAULT_PROGRAM
        GTEST_SKIP() << "this build has no program";
#else
        for (const char* sub : {"config", "data", "run", "tmp", "parts"})
            fs::create_directories(m_dir.Path() / sub);
        ::chmod((m_dir.Path() / "run").c_str(), 0700);
        m_environment = {
            "XDG_CONFIG_HOME=" + (m_dir.Path() / "config").string(),
            "XDG_DATA_HOME=" + (m_dir.Path() / "data").string(),
            "XDG_RUNTIME_DIR=" + (m_dir.Path() / "run").string(),
            "TMPDIR=" + (m_dir.Path() / "tmp").string(),
            "XDG_CACHE_HOME=" + (m_dir.Path() / "cache").string(),
            // The program may register the extension at start-up: never into the system.
            "TRIVAULT_NAUTILUS_EXTENSION_DIR=" + (m_dir.Path() / "extensions").string(),
            "QT_QPA_PLATFORM=offscreen",
        };
        // The test reads the archive itself with the same private folders.
        for (const std::string& e : m_environment) {
            const size_t eq = e.find('=');
            m_env.emplace_back(
                std::make_unique<ScopedEnv>(e.substr(0, eq).c_str(), e.substr(eq + 1)));
        }
        ASSERT_TRUE(RunProgram({"-RegServer"}));
        ASSERT_TRUE(fs::exists(ServiceDir() / "com.kestrova.Trivault.service"))
            << "the program did not register as an automation server";
        m_bus = std::make_unique<PrivateBus>(m_dir.Path(), ServiceDir(), m_environment);
        ASSERT_TRUE(m_bus->Running());
#endif
    }

    void TearDown() override {
        if (!m_bus) return;
        for (pid_t pid : Programs()) ::kill(pid, SIGTERM);
        for (pid_t pid : m_seen) {
            if (!WaitFor([&] { return Gone(pid); }, 20)) {
                ADD_FAILURE() << "program " << pid << " did not end";
                ::kill(pid, SIGKILL);
            }
        }
        m_bus.reset();
    }

    // The program instances on the bus now; every one seen is waited for at the end.
    std::vector<pid_t> Programs() {
        std::vector<pid_t> pids = m_bus->ClientPids();
        for (pid_t pid : pids)
            if (std::find(m_seen.begin(), m_seen.end(), pid) == m_seen.end()) m_seen.push_back(pid);
        return pids;
    }

    fs::path ServiceDir() const { return m_dir.Path() / "data" / "dbus-1" / "services"; }
    fs::path Parts() const { return m_dir.Path() / "parts"; }

    bool RunProgram(const std::vector<std::string>& args) {
#ifdef TRIVAULT_PROGRAM
        std::vector<std::string> words{TRIVAULT_PROGRAM};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        gchar** envp = g_get_environ();
        gint status = 0;
        const bool ran = g_spawn_sync(nullptr, argv.data(), envp, G_SPAWN_DEFAULT, nullptr, nullptr,
                                      nullptr, nullptr, &status, nullptr);
        g_strfreev(envp);
        return ran && g_spawn_check_wait_status(status, nullptr);
#else
        (void)args;
        return false;
#endif
    }

    TempFolder m_dir{"shellext"};
    std::vector<std::string> m_environment;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
    std::unique_ptr<PrivateBus> m_bus;
    std::vector<pid_t> m_seen;
};

}  // namespace

TEST_F(EndToEnd, AddsTwoPartsToTheirFoldersArchiveAndThenOpensIt) {
    const std::string a = (Parts() / "a.stl").string(), b = (Parts() / "b.stl").string();
    WriteTetrahedron(a, 10);
    WriteTetrahedron(b, 20);
    const fs::path archive = Parts() / "parts.vnx";

    {
        Handler handler(std::vector<std::string>{a, b});
        ASSERT_EQ(MenuTexts(handler),
                  (std::vector<std::string>{"Add to Trivault", "Add to parts.vnx"}));
        EXPECT_EQ(handler->InvokeCommand({nullptr, 1}), kOk);
        Programs();
    }
    // The program saves the archive, closes the document and, released, ends by itself.
    EXPECT_TRUE(WaitFor([&] { return Programs().empty(); }, 30)) << "the program is still running";
    ASSERT_TRUE(fs::exists(archive));
    {
        CVnxArchive read;
        ASSERT_EQ(read.OpenArchive(archive.string()), kVnxOk);
        EXPECT_EQ(read.Parts().size(), 2u);
        EXPECT_EQ(read.TotalTriangles(), 8u);
    }

    {
        Handler handler(std::vector<std::string>{archive.string()});
        ASSERT_EQ(MenuTexts(handler), std::vector<std::string>{"Open in Trivault"});
        EXPECT_EQ(handler->InvokeCommand({nullptr, 0}), kOk);
    }
    // The program got the files (it keeps the folder) and keeps its window open; TearDown
    // ends it as the session would.
    SettingsFile settings(SettingsFile::DefaultPath());
    EXPECT_EQ(settings.GetString("LastOpenFolder", ""), Parts().string() + "/");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Programs().size(), 1u) << "the program should stay with its window";
}
