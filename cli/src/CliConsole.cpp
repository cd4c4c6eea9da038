/*
 * Puts what a command and its document have to say on the error stream as single lines, sharing
 * that stream with a progress bar that is redrawn in place. A failure reaches the console in two
 * steps: its reason arrives first, through NoteFailure or Expect, and the document's message
 * follows through Inform or AskYesNo, where PrintFailure joins the two by path. Reasons must
 * therefore be handed over before the report they explain. Finished lines go through PrintLine,
 * which removes the bar, applies the alias and replaces control characters.
 */
#include "CliConsole.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "archive/CDocVnx.h"
#include "archive/CVnxArchive.h"
#include "foundation/Status.h"

namespace cli {
namespace {

// Back to the first column, then erase to the end of the line, so what follows starts on an empty
// line.
constexpr char kEraseLine[] = "\r\x1b[K";

// Display columns of UTF-8 text, counted as one per character.
size_t Columns(std::string_view text) {
    // UTF-8 continuation bytes have the form 10xxxxxx; leaving them out counts a two-byte letter
    // such as é once.
    return size_t(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

// The last `columns` characters of `text`, "..." in front when something was cut.
std::string KeepEnd(const std::string& text, size_t columns) {
    if (Columns(text) <= columns) return text;
    // With three columns or fewer the dots would leave no room for a character of the text.
    if (columns <= 3) return std::string();
    size_t start = text.size();
    // Only lead bytes count, so the cut falls between characters. With "abcdefghij" and 8 columns,
    // five characters are kept and the result is "...fghij".
    for (size_t kept = 0; start > 0 && kept < columns - 3;) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xc0) != 0x80) ++kept;
    }
    return "..." + text.substr(start);
}

}  // namespace

// The floor of 20 columns keeps the arithmetic in Draw above zero: width is then 19, the bar 6,
// the tail 14, and 5 columns remain for text.
TerminalProgress::TerminalProgress(std::FILE* out, bool enabled, int columns,
                                   std::chrono::milliseconds delay)
    : m_out(out), m_enabled(enabled), m_columns(std::max(columns, 20)), m_delay(delay) {}

void TerminalProgress::SetLabel(std::string label) {
    m_label = std::move(label);
    if (m_shown) Draw();
}

void TerminalProgress::Clear() {
    if (!m_shown) return;
    std::fputs(kEraseLine, m_out);
    std::fflush(m_out);
    m_shown = false;
}

// Restarts the delay and drops the last phase's caption. The label stays, because it names the
// file and not the phase.
void TerminalProgress::ProgressBegun(int) {
    m_running = true;
    m_percent = 0;
    m_caption.clear();
    m_begun = std::chrono::steady_clock::now();
}

void TerminalProgress::ProgressPercent(int, int percent) {
    m_percent = std::clamp(percent, 0, 100);
    if (m_running) Draw();
}

// The bar belongs to the outermost phase, so the end of a nested one leaves it standing.
void TerminalProgress::ProgressEnded(int level) {
    if (level != 0) return;
    m_running = false;
    Clear();
}

void TerminalProgress::ProgressCaption(int, const char* caption) {
    m_caption = caption ? caption : "";
    if (m_shown) Draw();
}

void TerminalProgress::Draw() {
    if (!m_enabled) return;
    // The delay holds back only the first drawing; once the bar is up, each change shows at once.
    if (!m_shown && std::chrono::steady_clock::now() - m_begun < m_delay) return;
    // "<label>  <caption> [#####     ]  45%", kept one column short of the edge so that the
    // terminal never wraps the line.
    const size_t width = size_t(m_columns) - 1;
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", m_percent);
    const size_t barWidth = std::min<size_t>(30, width / 3);
    std::string bar(barWidth, ' ');
    // Integer division rounds down: 45 percent of 30 cells gives 13 marks, and the bar is full
    // only at 100.
    std::fill_n(bar.begin(), barWidth * size_t(m_percent) / 100, '#');
    const std::string tail = " [" + bar + "] " + percent;
    std::string text = m_label;
    if (!m_caption.empty()) text += text.empty() ? m_caption : "  " + m_caption;
    // A line break or escape in a file name would move the cursor off the line that Clear erases.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    // Bar and percentage keep their place and the text gives way from the front. On 80 columns the
    // tail takes 34 of 79, leaving 45.
    text = KeepEnd(text, width > tail.size() ? width - tail.size() : 0);
    std::fprintf(m_out, "%s%s%s", kEraseLine, text.c_str(), tail.c_str());
    std::fflush(m_out);
    m_shown = true;
}

// The query fails when the stream is no terminal, and some terminals report zero columns; both end
// in the default.
int TerminalColumns(std::FILE* stream) {
    winsize size{};
    if (::ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

std::string OneLine(std::string_view text) {
    std::string line;
    // A run of blanks is only remembered here and written before the next visible character, so
    // none is left at the end of the line.
    bool gap = false;
    for (const char c : text) {
        if (c == '\n' || c == '\r' || c == ' ' || c == '\t') {
            gap = gap || !line.empty();
            continue;
        }
        if (gap) line += ' ';
        gap = false;
        line += c;
    }
    return line;
}

CliConsole::CliConsole(std::FILE* err, ConsolePrompter::Answer answer, bool verbose,
                       bool progressBar)
    : m_err(err),
      m_answer(answer),
      m_verbose(verbose),
      m_progress(err, progressBar, progressBar ? TerminalColumns(err) : 80) {
    ProgressSetSink(0, &m_progress);
}

CliConsole::~CliConsole() {
    // The reporter holds a plain pointer to m_progress, so it must be withdrawn before that member
    // is destroyed.
    ProgressSetSink(0, nullptr);
    m_progress.Clear();
}

std::string CliConsole::Shown(std::string text) const {
    // An empty search text would match at every position and the loop below would not end.
    if (m_aliasReal.empty()) return text;
    for (size_t at = 0; (at = text.find(m_aliasReal, at)) != std::string::npos;) {
        text.replace(at, m_aliasReal.size(), m_aliasShown);
        // Continues after the inserted text, so an alias that contains the real name is not
        // replaced again.
        at += m_aliasShown.size();
    }
    return text;
}

void CliConsole::PrintLine(const std::string& line) {
    m_progress.Clear();
    // Names come from files and archives: no control character may reach the terminal, and
    // a line break would make one message two.
    std::string safe = Shown(line);
    for (char& c : safe)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    std::fprintf(m_err, "%s\n", safe.c_str());
}

// Tells a failure report from other text by comparing the message with the known archive messages.
// A text that merely contains an empty line returns false with nothing printed or consumed, and
// the caller prints it as an ordinary message.
bool CliConsole::PrintFailure(const std::string& text) {
    // The document's report of a failure: "<path>\n\n<message of a result code>", with the
    // question whether to go on after it when more files wait.
    const size_t gap = text.find("\n\n");
    if (gap == std::string::npos) return false;
    std::string message = text.substr(gap + 2);
    const std::string_view question = docvnx::kContinueQuestion;
    if (message.size() > question.size() &&
        message.compare(message.size() - question.size(), question.size(), question) == 0)
        message.resize(message.size() - question.size());
    bool known = false;
    for (const int code :
         {kVnxNotInArchive, kVnxFileAccess, kVnxUnsupportedFile, kVnxNotVnx, kVnxEncrypted})
        known = known || message == CDocVnx::ArchiveMessage(code);
    if (!known) return false;

    const std::string path = text.substr(0, gap);
    std::optional<Reason> reason;
    // A reason given by the command wins over the one the document noted, and serves for one
    // report only.
    const auto expected = std::find_if(m_expected.begin(), m_expected.end(),
                                       [&](const Reason& r) { return r.path == path; });
    if (expected != m_expected.end()) {
        reason = *expected;
        m_expected.erase(expected);
    } else if (m_pending && m_pending->path == path) {
        reason = m_pending;
    }
    // Dropped even when it named another path, so that it cannot attach itself to a later message.
    m_pending.reset();
    std::string line = "trivault-cli: " + path + ": " + OneLine(message);
    if (reason && !reason->text.empty()) line += ": " + reason->text;
    PrintLine(line);
    if (m_verbose) {
        if (!m_status.empty()) PrintLine("  while: " + m_status);
        if (reason && !reason->detail.empty()) PrintLine("  status: " + reason->detail);
    }
    return true;
}

// A message that is no failure report still takes up a pending reason: the line then reads path,
// message, reason.
void CliConsole::Inform(const std::string& text) {
    if (PrintFailure(text)) return;
    std::string line = "trivault-cli: ";
    if (m_pending) line += m_pending->path + ": ";
    line += OneLine(text);
    if (m_pending) line += ": " + m_pending->text;
    m_pending.reset();
    PrintLine(line);
}

// Only kYes agrees; kNo and an unanswered question both return false and differ just in the note
// printed.
bool CliConsole::AskYesNo(const std::string& text) {
    const bool answer = m_answer == ConsolePrompter::Answer::kYes;
    const char* note = m_answer == ConsolePrompter::Answer::kYes ? "(answered yes: --yes)"
                       : m_answer == ConsolePrompter::Answer::kNo
                           ? "(answered no: --no)"
                           : "(answered no; pass --yes to agree)";
    if (PrintFailure(text)) {
        // After the failure line: whether the remaining files were done. A flag's answer is
        // what the user asked for, so it is said only when verbose.
        if (m_answer == ConsolePrompter::Answer::kAskNo || m_verbose)
            PrintLine("trivault-cli: " + OneLine(docvnx::kContinueQuestion) + " " + note);
        return answer;
    }
    PrintLine("trivault-cli: " + OneLine(text) + " " + note);
    return answer;
}

std::optional<std::string> CliConsole::AskArchiveName(const ArchiveNameRequest&, std::string&) {
    return std::nullopt;
}

std::vector<std::string> CliConsole::AskFilesToAdd(const std::string&, std::string&) { return {}; }

void CliConsole::SetStatusText(const std::string& text) {
    m_status = Shown(text);
    m_progress.SetLabel(m_status);
    if (m_verbose && !text.empty()) {
        m_progress.Clear();
        std::fprintf(m_err, "%s\n", m_status.c_str());
    }
}

bool CliConsole::Notice(const std::string& text) {
    PrintLine("trivault-cli: " + text);
    return true;
}

// A success leaves an earlier reason waiting. A status without a message is shown by its full
// text, so the line does not end without a reason.
void CliConsole::NoteFailure(const std::string& path, const Status& why) {
    if (why.ok()) return;
    const std::string text = why.message().empty() ? why.ToString() : std::string(why.message());
    m_pending = Reason{path, text, why.ToString()};
}

// Several reasons may wait at once, and two for the same path are used in the order given. The
// empty detail means that verbose adds no status line.
void CliConsole::Expect(const std::string& path, std::string reason) {
    m_expected.push_back(Reason{path, std::move(reason), {}});
}

void CliConsole::Error(std::string_view path, std::string_view what) {
    PrintLine("trivault-cli: " + std::string(path) + ": " + std::string(what));
}

// There is one alias at a time; a second call replaces the first.
void CliConsole::Alias(std::string real, std::string shown) {
    m_aliasReal = std::move(real);
    m_aliasShown = std::move(shown);
}

}  // namespace cli
