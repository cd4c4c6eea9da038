// The program's message texts as translation sources, and their translation at run time.

#include "platform/ProgramTexts.h"

#include <QCoreApplication>
#include <algorithm>
#include <string_view>
#include <vector>

namespace {

// Each entry must repeat, character for character, the English that is put in the messages, since
// the lookup goes by the text itself: a change of wording on one side alone leaves that message in
// English. Line ends count too, which is why "Unsupported file type" keeps its "\r\n" here. The
// order of the entries is free, because TranslateProgramText sorts a copy by length.
constexpr const char* kProgramTexts[] = {
    // kContinueQuestion
    QT_TRANSLATE_NOOP("Trivault", "\n\nContinue with processing remained files?"),
    // kNonMeshData
    QT_TRANSLATE_NOOP("Trivault",
                      "File '%s' is not created by Trivault\nand contains some non-STL "
                      "data.\n\nAll non-STL data will be ignored.\n"),
    // kNonMeshDataContinuation
    QT_TRANSLATE_NOOP("Trivault",
                      "\nYou must save the file with a new name.\n\nDo you want to proceed?"),
    // kCannotSave
    QT_TRANSLATE_NOOP("Trivault", "Can not save file, try another name or path"),
    // kNoStlData
    QT_TRANSLATE_NOOP("Trivault", "File does not contain any STL data"),
    // kMemoryWarning
    QT_TRANSLATE_NOOP("Trivault",
                      "Warning: To load this file into Lumarel Partscope,\nthe system must have at "
                      "least %s of memory available."),
    // kNewFileTitle
    QT_TRANSLATE_NOOP("Trivault", "New File"),
    // kReadAgain
    QT_TRANSLATE_NOOP("Trivault", " was changed by another program and has been read again"),
    // kCannotReadAgain
    QT_TRANSLATE_NOOP("Trivault", " was changed by another program and can not be read: "),
    // kForeignDataAppeared
    QT_TRANSLATE_NOOP("Trivault",
                      "This file was changed by another program and now holds data that Trivault "
                      "does not keep.\nYour change was not made, so that this data is not lost."),
    // kReplaceFile
    QT_TRANSLATE_NOOP("Trivault", "The file %s already exists.\n\nDo you want to replace it?"),
    // kAddingCancelled
    QT_TRANSLATE_NOOP("Trivault", "Adding was cancelled: %s is as it was"),
    // kOpeningCancelled
    QT_TRANSLATE_NOOP("Trivault", "Opening was cancelled: %s was not opened"),
    // kExtractingCancelled
    QT_TRANSLATE_NOOP("Trivault", "Extracting was cancelled: %s"),
    // kUnsupportedFileType
    QT_TRANSLATE_NOOP("Trivault", "Unsupported file type\r\nFile: %s"),
    // kCannotFindFile
    QT_TRANSLATE_NOOP("Trivault", "Can not find file '%s'"),
    // kCannotFindHelpFile
    QT_TRANSLATE_NOOP("Trivault", "Can not find file '%s'."),
    // kCannotOpenAddress
    QT_TRANSLATE_NOOP("Trivault",
                      "%s could not be opened: no web browser or other program for it is set up "
                      "on this computer."),
    // kOleInitFailed
    QT_TRANSLATE_NOOP(
        "Trivault",
        "Automation initialization failed.  Make sure that the session bus is available."),
    // kAskCreate
    QT_TRANSLATE_NOOP("Trivault", "File '%s' does not exist, do you want to create new?"),
    // kAskOpen
    QT_TRANSLATE_NOOP("Trivault", "File '%s' already exist, do you want to open it?"),
    // kCannotRegisterServer
    QT_TRANSLATE_NOOP("Trivault", "Can not register application in system"),
    // kCannotUnregisterServer
    QT_TRANSLATE_NOOP("Trivault", "Can not unregister application"),
    // kCouldNotLoad
    QT_TRANSLATE_NOOP("Trivault", "Could not load"),
    // kFunctionNotFound
    QT_TRANSLATE_NOOP("Trivault", "Function %s not found"),
    // kCannotAddToContextMenu
    QT_TRANSLATE_NOOP("Trivault", "Can not add Trivault to the file manager's context menu"),
    // kCannotRemoveFromContextMenu
    QT_TRANSLATE_NOOP("Trivault", "Can not remove Trivault from the file manager's context menu"),
    // kFolderNotWritable
    QT_TRANSLATE_NOOP("Trivault", "You must have permission to write to the folder %s"),
    // kCannotCreateShortcut
    QT_TRANSLATE_NOOP("Trivault", "Can not add Trivault to the applications menu"),
    // kCannotRemoveShortcut
    QT_TRANSLATE_NOOP("Trivault", "Can not remove Trivault from the applications menu"),
    QT_TRANSLATE_NOOP("Trivault", "This VNX file is encrypted.\nYou can not open it in Trivault"),
    QT_TRANSLATE_NOOP("Trivault", "This VNX file format is not supported."),
    QT_TRANSLATE_NOOP("Trivault", "The file format is not supported."),
    QT_TRANSLATE_NOOP("Trivault", "There was an error during file access."),
    QT_TRANSLATE_NOOP("Trivault", "The part is not in the archive."),
    // The status line's: prefixes of a path, and its idle text.
    QT_TRANSLATE_NOOP("Trivault", "Opening "),
    QT_TRANSLATE_NOOP("Trivault", "Saving "),
    QT_TRANSLATE_NOOP("Trivault", "Adding "),
    QT_TRANSLATE_NOOP("Trivault", "Extracting "),
    QT_TRANSLATE_NOOP("Trivault", "Reading again "),
    QT_TRANSLATE_NOOP("Trivault", "Ready"),
};

// Must equal the context in the QT_TRANSLATE_NOOP lines above. Those only mark a literal for Qt's
// extraction tool and leave the plain string, so the context has to be given again at run time.
constexpr char kContext[] = "Trivault";

// Qt hands the source back when it has no translation for it; the comparisons in
// TranslateProgramText rely on that to tell the two cases apart.
QString Translated(const char* source) { return QCoreApplication::translate(kContext, source); }

}  // namespace

// A view of the static table, valid for the whole run; nothing is copied.
std::span<const char* const> ProgramTexts() { return kProgramTexts; }

// Tries the whole text first, which settles fixed messages such as "Ready". A message with a file
// name in it, or one joined from several texts, is not in the translation as it stands, so it is
// then searched for every program text in turn and rebuilt piece by piece.
QString TranslateProgramText(const std::string& text) {
    const QString whole = Translated(text.c_str());
    if (whole != QString::fromStdString(text)) return whole;
    // Longest first, so that a text inside another is not translated on its own.
    std::vector<const char*> sources(std::begin(kProgramTexts), std::end(kProgramTexts));
    // For example, "Can not find file '%s'." is tried before the same text without the full stop,
    // and "Adding was cancelled: %s is as it was" before the bare prefix "Adding ".
    std::sort(sources.begin(), sources.end(), [](const char* a, const char* b) {
        return std::string_view(a).size() > std::string_view(b).size();
    });
    QString out = QString::fromStdString(text);
    // Each round works on what the earlier rounds left, so a message joined from two program texts
    // gets both translated.
    for (const char* source : sources) {
        const QString translation = Translated(source);
        const QString from = QString::fromUtf8(source);
        // No translation, or one that equals the English. Without any translation loaded every
        // round ends here and the text comes back unchanged.
        if (translation == from) continue;
        // A prefix of a path ("Adding ") only where it begins the text.
        if (from.endsWith(QLatin1Char(' '))) {
            if (out.startsWith(from)) out.replace(0, from.size(), translation);
            continue;
        }
        // Only the first "%s" counts as the slot; the table's texts have at most one.
        const qsizetype slot = from.indexOf(QStringLiteral("%s"));
        if (slot < 0) {
            out.replace(from, translation);
            continue;
        }
        // The value between the text's two pieces goes into the translation's "%s".
        const QString before = from.left(slot), after = from.mid(slot + 2);
        // With the source "File '%s' already exist, do you want to open it?" and the text "File
        // 'a.stl' already exist, do you want to open it?", the piece before is the 6 characters
        // "File '", found at 0; the piece after is found at 11, and the 5 characters between them
        // are the value "a.stl". A source that begins with "%s" has an empty first piece, which is
        // found at 0.
        const qsizetype start = out.indexOf(before);
        if (start < 0) continue;
        // Looked for only behind the first piece, so the two can't overlap. Several sources begin
        // with "File '", and this second search is what tells them apart. When "%s" ends the
        // source, the second piece is empty and is found at once: the value taken is empty, and
        // the real one stays where it is, right behind the translated words.
        const qsizetype end = out.indexOf(after, start + before.size());
        if (end < 0) continue;
        const QString value = out.mid(start + before.size(), end - start - before.size());
        QString replaced = translation;
        replaced.replace(QStringLiteral("%s"), value);
        // Replaces just the stretch from the first piece to the end of the second; text around it
        // is left for the other sources. Unlike a source without a slot, which is replaced
        // wherever it occurs, one with a slot is replaced once per message.
        out.replace(start, end + after.size() - start, replaced);
    }
    return out;
}
