#pragma once

// Every name the program stores a setting under, in one table. The table lives beside the
// Settings interface rather than in the application layer because the document (archive/),
// which the application sits on, keeps folders of its own here too: put higher up, the
// document would have to reach up for them or be handed each name by every caller. The
// spellings are what users' settings files hold, so a name here never changes.
namespace settings_key {

// Whether the program registers the automation server and the file-manager extension at
// start when they are missing (number: 0 no, anything else yes; absent: yes).
inline constexpr char kRegister[] = "Register";
// Whether the program adds its applications-menu entry at start when it is missing (number,
// as kRegister).
inline constexpr char kStartMenuShortcut[] = "StartMenuShortcut";
// The folder the open and new-archive dialogs start in (string: a folder path).
inline constexpr char kLastOpenFolder[] = "LastOpenFolder";
// The folder the add-files dialog starts in (string: a folder path).
inline constexpr char kLastAddFolder[] = "LastAddFolder";
// The folder the extract dialog starts in (string: a folder path).
inline constexpr char kLastExtractFolder[] = "LastExtractFolder";
// The main window's placement (binary: MainFramePlacement's record).
inline constexpr char kMainFramePos[] = "MainFramePos";
// The parts list's sort column (number: the column's data id) and order (number: 1
// descending, anything else ascending).
inline constexpr char kSortColumn[] = "SortColumn";
inline constexpr char kSortOrder[] = "SortOrder";
// The recent-files list: this prefix and the entry's number from 1, most recent first
// (string: a file path; empty: no entry).
inline constexpr char kRecentFilePrefix[] = "RecentFile";
// The parts list's column widths: this prefix, then "#" and the column's position in two
// digits (number: the width in pixels).
inline constexpr char kColumnWidthPrefix[] = "cw";
// Whether the parts list shows its column of check boxes (number: 0 no, anything else yes;
// absent: yes).
inline constexpr char kShowCheckBoxes[] = "ShowCheckBoxes";
// The main window's split between the parts list and the part's 3-D view (number: the list's
// share of the width in thousandths).
inline constexpr char kMainSplitter[] = "MainSplitter";

// Where Extract writes (number: 1 always into kExtractFolder without asking, anything else
// asks each time; absent: asks) and that folder (string: a folder path).
inline constexpr char kExtractTo[] = "ExtractTo";
inline constexpr char kExtractFolder[] = "ExtractFolder";
// The file format Extract and dragging parts out write (string: stl, stl-ascii, obj, ply or
// 3mf; absent or another: stl), as the extract dialog last chose it.
inline constexpr char kExtractFormat[] = "ExtractFormat";
// Whether adding warns when the archive needs much memory in the viewer (number: 0 no,
// anything else yes; absent: yes).
inline constexpr char kShowMemoryWarning[] = "ShowMemoryWarning";
// How the 3-D views start: with the triangles' edges drawn (number: 0 no, anything else yes;
// absent: no) and on which background (number: 0 the window's face colour, 1 dark, 2 white;
// absent: 0).
inline constexpr char kViewEdges[] = "ViewEdges";
inline constexpr char kViewBackground[] = "ViewBackground";
// How many threads the 3-D views draw with (number: 0 or absent, all the processors).
inline constexpr char kThreads[] = "Threads";
}  // namespace settings_key
