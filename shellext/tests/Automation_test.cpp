#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"

using namespace shellext;
using shxtest::FakeProgram;
using shxtest::Handler;
using shxtest::PrivateBus;
using shxtest::RecordingMenu;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using testsupport::TempFolder;

namespace {

struct HandOver {
    const char* why;
    std::vector<std::string> files;
    uint32_t offset;
    std::string call;  // as the program gets it, lists joined with '|'
};

const HandOver kHandOvers[] = {
    {"Open in Trivault hands the archive over with its folder",
     {"/data/parts/parts.vnx"},
     0,
     "HandleFiles /data/parts/parts.vnx /data/parts/"},
    {"Add to Trivault hands the files over in order",
     {"/data/parts/b.stl", "/data/parts/a.stl"},
     0,
     "HandleFiles /data/parts/b.stl|/data/parts/a.stl /data/parts/"},
    {"Add to parts.vnx names the archive in the files' folder",
     {"/data/parts/a.stl", "/data/parts/b.stl"},
     1,
     "AddToFile /data/parts/a.stl|/data/parts/b.stl /data/parts/parts.vnx /data/parts/"},
};

// QueryContextMenu answers the number of entries it added, so offset 1 needs an answer of at least
// 2. The check is an EXPECT because ASSERT cannot be used in a function that returns a value; the
// command is therefore sent even when the check fails.
Result Invoke(const std::vector<std::string>& files, uint32_t offset) {
    Handler handler(files);
    RecordingMenu menu;
    EXPECT_GT(handler->QueryContextMenu(&menu, 0, 0, 10, 0), Result(offset));
    return handler->InvokeCommand({nullptr, offset});
}

}  // namespace

// The program gives up its bus name once it has handed out its object (the stand-in does
// too), so the whole conversation must go to the instance that answered.
TEST(CtxMenuHandlerAutomation, ShowsTheProgramAndHandsTheSelectionToItsOwnInstance) {
    TempFolder dir{"shellext"};
    PrivateBus bus(dir.Path(), dir.Path());
    ASSERT_TRUE(bus.Running());
    for (const HandOver& c : kHandOvers) {
        SCOPED_TRACE(c.why);
        FakeProgram program(bus);
        ASSERT_TRUE(program.Serving());
        EXPECT_EQ(Invoke(c.files, c.offset), kOk);
        EXPECT_EQ(program.Calls(),
                  (std::vector<std::string>{"CreateObject", "Visible=true", c.call, "Release"}));
    }
}

TEST(CtxMenuHandlerAutomation, AHandOverThatFailsIsShownAndTheObjectStillReleased) {
    TempFolder dir{"shellext"};
    PrivateBus bus(dir.Path(), dir.Path());
    ASSERT_TRUE(bus.Running());
    FakeProgram program(bus, true);
    ASSERT_TRUE(program.Serving());
    CaptureStderr();
    // The program was reached, so the answer stays kOk although the hand-over failed; the failure
    // shows only in the error output. Without a program the answer is kFail.
    EXPECT_EQ(Invoke({"/data/a.stl"}, 1), kOk);
    EXPECT_NE(GetCapturedStderr().find("Can not send files to Trivault application"),
              std::string::npos);
    const std::vector<std::string> calls = program.Calls();
    // Calling back() on an empty list is undefined, so the test has to stop here if nothing was
    // recorded.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "Release");
}

// A hand-over that cannot work is never offered, so the program is never started for it.
TEST(CtxMenuHandlerAutomation, ANameTheBusCannotCarryNeverStartsTheProgram) {
    TempFolder dir{"shellext"};
    PrivateBus bus(dir.Path(), dir.Path());
    ASSERT_TRUE(bus.Running());
    FakeProgram program(bus);
    ASSERT_TRUE(program.Serving());
    // None of these is UTF-8: \xff never occurs in it, \xe9 must be followed by continuation bytes
    // and not by '/', and \xc3 is followed by '('. In the second selection one bad folder name is
    // enough to spoil the good file beside it.
    for (const std::vector<std::string>& files :
         {std::vector<std::string>{"/data/\xff.stl"},
          std::vector<std::string>{"/data/a.stl", "/data/caf\xe9/b.stl"},
          std::vector<std::string>{"/data/\xc3\x28.vnx"}}) {
        SCOPED_TRACE(files.back());
        Handler handler(files);
        RecordingMenu menu;
        EXPECT_EQ(handler->QueryContextMenu(&menu, 0, 0, 10, 0), 0);
        EXPECT_TRUE(menu.items.empty());
        EXPECT_EQ(handler->InvokeCommand({nullptr, 0}), kFalse);
    }
    EXPECT_TRUE(program.Calls().empty());
}

TEST(CtxMenuHandlerAutomation, WithoutTheProgramNothingIsSentAndTheFailureIsShown) {
    TempFolder dir{"shellext"};
    {
        // A bus on which nobody serves the program's name and nothing can start it.
        PrivateBus bus(dir.Path(), dir.Path());
        ASSERT_TRUE(bus.Running());
        CaptureStderr();
        // Invoke also expects an entry here, so the menu is offered without the program running;
        // only the command finds out that it cannot be started.
        EXPECT_EQ(Invoke({"/data/a.stl"}, 0), kFail);
        EXPECT_NE(GetCapturedStderr().find("Can not start Trivault application"),
                  std::string::npos);
    }
    {
        shxtest::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS",
                                 "unix:path=" + (dir.Path() / "no-bus").string());
        CaptureStderr();
        EXPECT_EQ(Invoke({"/data/a.vnx"}, 0), kFail);
        EXPECT_NE(GetCapturedStderr().find("Can not start Trivault application"),
                  std::string::npos);
    }
}
