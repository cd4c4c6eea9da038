#include "CliConsole.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/Status.h"

namespace cli {
namespace {

constexpr char kEraseLine[] = "\r\x1b[K";

// Display columns of UTF-8 text, counted as one per character.
size_t Columns(std::string_view text) {
    return size_t(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

// The last `columns` characters of `text`, "..." in front when something was cut.
std::string KeepEnd(const std::string& text, size_t columns) {
    if (Columns(text) <= columns) return text;
    if (columns <= 3) return std::string();
    size_t start = text.size();
    for (size_t kept = 0; start > 0 && kept < columns - 3;) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xc0) != 0x80) ++kept;
    }
    return "..." + text.substr(start);
}

}  // namespace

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
    if (!m_shown && std::chrono::steady_clock::now() - m_begun < m_delay) return;
    // "<label>  <caption> [#####     ]  45%", kept one column short of the edge so that the
    // terminal never wraps the line.
    const size_t width = size_t(m_columns) - 1;
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", m_percent);
    const size_t barWidth = std::min<size_t>(30, width / 3);
    std::string bar(barWidth, ' ');
    std::fill_n(bar.begin(), barWidth * size_t(m_percent) / 100, '#');
    const std::string tail = " [" + bar + "] " + percent;
    std::string text = m_label;
    if (!m_caption.empty()) text += text.empty() ? m_caption : "  " + m_caption;
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    text = KeepEnd(text, width > tail.size() ? width - tail.size() : 0);
    std::fprintf(m_out, "%s%s%s", kEraseLine, text.c_str(), tail.c_str());
    std::fflush(m_out);
    m_shown = true;
}

int TerminalColumns(std::FILE* stream) {
    winsize size{};
    if (::ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

CliConsole::CliConsole(std::FILE* err, ConsolePrompter::Answer answer, bool verbose,
                       bool progressBar)
    : m_err(err),
      m_answer(answer),
      m_console(ConsolePrompter::Answer::kAskNo, err),
      m_progress(err, progressBar, progressBar ? TerminalColumns(err) : 80) {
    m_console.verbose = verbose;
    ProgressSetSink(0, &m_progress);
}

CliConsole::~CliConsole() {
    ProgressSetSink(0, nullptr);
    m_progress.Clear();
}

void CliConsole::Inform(const std::string& text) {
    m_progress.Clear();
    m_console.Inform(text);
    FlushReason();
}

bool CliConsole::AskYesNo(const std::string& text) {
    m_progress.Clear();
    bool answer = false;
    switch (m_answer) {
        case ConsolePrompter::Answer::kAskNo:
            answer = m_console.AskYesNo(text);
            break;
        case ConsolePrompter::Answer::kYes:
            std::fprintf(m_err, "%s\n(answered yes: --yes)\n", ToConsoleText(text).c_str());
            answer = true;
            break;
        case ConsolePrompter::Answer::kNo:
            std::fprintf(m_err, "%s\n(answered no: --no)\n", ToConsoleText(text).c_str());
            break;
    }
    FlushReason();
    return answer;
}

std::optional<std::string> CliConsole::AskArchiveName(const ArchiveNameRequest& request,
                                                      std::string& folder) {
    return m_console.AskArchiveName(request, folder);
}

std::vector<std::string> CliConsole::AskFilesToAdd(const std::string& filter, std::string& folder) {
    return m_console.AskFilesToAdd(filter, folder);
}

void CliConsole::SetStatusText(const std::string& text) {
    m_progress.SetLabel(text);
    if (m_console.verbose && !text.empty()) {
        m_progress.Clear();
        m_console.SetStatusText(text);
    }
}

void CliConsole::NoteFailure(const std::string& path, const Status& why) {
    if (why.ok()) return;
    const std::string reason = why.message().empty() ? why.ToString() : std::string(why.message());
    m_pendingReason = "trivault-cli: " + path + ": " + reason;
}

void CliConsole::FlushReason() {
    if (m_pendingReason.empty()) return;
    std::fprintf(m_err, "%s\n", m_pendingReason.c_str());
    m_pendingReason.clear();
}

void CliConsole::Error(std::string_view path, std::string_view what) {
    m_progress.Clear();
    std::fprintf(m_err, "trivault-cli: %.*s: %.*s\n", int(path.size()), path.data(),
                 int(what.size()), what.data());
}

}  // namespace cli
