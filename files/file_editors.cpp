/*
 * Lets a caller retype the description of a file, and offers a second command that changes a
 * file's record field by field. Both look the file up by name, which loads it into the current
 * record, edit that record in memory and write it back under the number the lookup returned. No
 * other record may be loaded in between, or it would be saved in this one's place.
 * enterDescription changes memory only, so whoever calls it has to do the write.
 */
#include "files/file_editors.h"

#include <algorithm>

#include "common/leading_number.h"
#include "common/names.h"
#include "files/file_base.h"
#include "files/file_listing.h"
#include "line/input.h"
#include "line/output.h"
#include "platform/ascii.h"

namespace varn {

namespace {

std::string shown(std::string_view text) { return shownText(text); }

void red(FileContext& s, std::string_view text) {
    setColourRed(s);
    printLine(s, 1, text);
}

// The name after the command word, or the answer to the prompt; upper case.
std::string fileNameAnswer(FileContext& s, std::string_view prompt) {
    // A name typed along with the command is used without asking; the prompt appears only when no
    // word is left.
    CommandWords w = commandWords(s);
    if (const std::string* word = w.take()) return toUpper(*word);
    setColourGreen(s);
    promptInput(s, {.text = prompt, .maxLength = 12});
    // Only the first word of the answer counts, and a bare Enter gives an empty name, which the
    // caller takes as an abort.
    return s.input.answerWordCount > 0 ? toUpper(s.input.answerWords[0]) : std::string();
}

// The record's directory in the joined conference, open to the caller.
bool recordVisible(FileContext& s) {
    const FileAreas areas = s.fileAreas();
    const int k = findDirectoryById(s, s.files.current.directoryId);
    // The directory number counts from 1 and is 0 for none, so k must be tested before the table
    // is indexed: directory 3 is directories[2].
    return k > 0 && s.user.record.securityLevel >= areas.directories[static_cast<std::size_t>(k - 1)].security;
}

void showQuickRecord(FileContext& s) {
    const FileRecord& r = s.files.current;
    clearScreens(s);
    auto label = [&](std::string_view text) {
        setColourCyan(s);
        printLine(s, 0, text);
    };
    // Texts from the record pass through shown before they get here; a new text field should do
    // the same.
    auto value = [&](std::string_view text) {
        setColourWhite(s);
        printPlain(s, 0, text);
    };
    label("Name: ");
    setColourRed(s);
    printPlain(s, 0, shown(r.fileName));
    label("  File Size: ");
    value(std::to_string(r.fileSize));
    label("  Upload Date: ");
    value(shown(r.uploadDate));
    label("  Dir ID: ");
    value(shown(r.directoryId));
    newLines(s, 1);
    label("Uploaded By: ");
    value(shown(r.uploadedBy));
    label("  Free: ");
    value(r.freeFile != 0 ? "Yes" : "No");
    label("  Delete: ");
    value(r.deleteFlag != 0 ? "Yes" : "No");
    newLines(s, 1);
    label("Last Download: ");
    value(shown(r.lastDownloadDate));
    label("  Times DLed: ");
    value(std::to_string(r.timesDownloaded));
    newLines(s, 1);
    label("File Location: ");
    value(shown(r.location));
    newLines(s, 2);
    for (int k = 1; k <= kDescriptionLines; ++k) {
        const std::string text = descriptionLine(r, k);
        // enterDescription stores lines without gaps, so the first empty one ends the description.
        if (text.empty()) break;
        setColourYellow(s);
        printPlain(s, 1, std::string(16, ' ') + shown(text));
    }
}

// A yellow field prompt offering the current value; the answer as typed.
std::string askField(FileContext& s, std::string_view prompt, int width, const std::string& current,
                     bool date = false) {
    newLines(s, 1);
    setColourYellow(s);
    promptInput(s, {.text = prompt, .maxLength = width, .fieldWidth = width, .defaultAnswer = current,
                    .date = date});
    // The parsed form of the answer stays in s.input, where the yes/no fields read answerIsYes
    // right after this call.
    return s.input.inputAnswer;
}

}  // namespace

void enterDescription(FileContext& s) {
    InputState& in = s.input;
    EditorLines& lines = in.editorLines;
    setColourYellow(s);
    printPlain(s, 1, "   Enter Description of " + shown(s.files.current.fileName) +
                         ".  (Enter) alone to end.  (5 lines).");
    setColourCyan(s);
    printLine(s, 1, "  (---------------------------------------------)");
    // Works on the editors' shared lines, so whatever they held is lost. One line more than the
    // description has is cleared, because old text left in a slot would be shown below as if it
    // had been carried over.
    for (int k = 1; k <= kDescriptionLines + 1; ++k) lines.clear(k);
    // Both flags belong to the call's input state, not to this function, and are put back after
    // the loop so that later input behaves as before.
    const bool shortLines = in.shortLines;
    const bool noWrap = in.noWrap;
    in.shortLines = true;
    int entered = 0;
    for (int k = 1; k <= kDescriptionLines; ++k) {
        setColourCyan(s);
        printLine(s, 0, std::to_string(k) + ": ");
        // All lines were cleared at the start, so text found here was carried over from the line
        // before by word wrap; it is shown so that the caller types on behind it.
        if (lines.length(k) > 0) {
            setColourWhite(s);
            printPlain(s, 0, lines.text(k));
        }
        // The last line has no successor within the description to take wrapped text, so wrapping
        // is turned off for it.
        in.noWrap = k == kDescriptionLines;
        readWrappedLine(s, k);
        if (lines.length(k) == 0) break;
        // Holds the number of the last filled line. It stays 0 when the caller presses Enter at
        // once, and the description then becomes all blanks.
        entered = k;
    }
    in.shortLines = shortLines;
    in.noWrap = noWrap;
    newLines(s, 1);
    // The description is one block of fixed-width slots; starting from blanks pads short lines and
    // wipes what is left of the old text.
    std::string description(kDescriptionSize, ' ');
    for (int k = 1; k <= entered; ++k) {
        const std::string_view text = lines.text(k).substr(0, kDescriptionLineWidth);
        description.replace(static_cast<std::size_t>(k - 1) * kDescriptionLineWidth, text.size(), text);
    }
    s.files.current.description = description;
    lines.clear(kDescriptionLines + 1);
}

void editDescriptionCommand(FileContext& s) {
    // Callers below this level may still edit files they uploaded themselves; that test has to
    // wait until the record is loaded.
    const bool anyFile = s.user.record.securityLevel >= s.cfg.securityEditAnyDescription;
    if (!anyFile) {
        newLines(s, 1);
        red(s, "You may only Edit the Descriptions of Files that you have Uploaded.");
    }
    const std::string name = fileNameAnswer(s, "Name of File to Edit Description of, (Enter)=abort");
    if (name.empty()) return;
    const std::int32_t n = findFileByName(s, 0, name);
    // recordVisible looks at the current record, so it may run only after a successful lookup. A
    // file in a directory closed to the caller gets the same answer as a missing one, which does
    // not give away that it exists.
    if (n < 0 || !recordVisible(s)) {
        newLines(s, 1);
        red(s, "No Matching Files Found!");
        return;
    }
    if (!anyFile && s.call.callerName != s.files.current.uploadedBy) {
        newLines(s, 1);
        setColourMagenta(s);
        printLine(s, 1, "You did not Upload that File!");
        return;
    }
    newLines(s, 1);
    red(s, "Old Description of File:");
    for (int k = 1; k <= kDescriptionLines; ++k) {
        setColourYellow(s);
        printPlain(s, 1, shown(storedDescriptionLine(s.files.current, k)));
    }
    newLines(s, 1);
    logCaller(s, LogFlag::Detail, "Edited Description of File (" + name + ")");
    enterDescription(s);
    // The first write of this command: a call that ends while the caller is still typing leaves
    // the stored description as it was.
    if (!writeFileRecord(s, n)) fatalError(s, "Cannot Write FileBase File");
}

void quickFileEditorCommand(FileContext& s) {
    logCaller(s, LogFlag::Detail, "Quick File Editor Activated");
    newLines(s, 1);
    setColourGreen(s);
    promptInput(s, {.text = "File Name to Edit, (Enter)=quit", .maxLength = 12});
    if (s.input.answerWordCount == 0) return;
    const std::string name = toUpper(s.input.answerWords[0]);
    const std::int32_t n = findFileByName(s, 0, name);
    if (n < 0) {
        newLines(s, 1);
        red(s, "File Name Not Found!");
        return;
    }
    // An alias of the current record, not a copy: each change below goes straight into what
    // writeFileRecord saves.
    FileRecord& r = s.files.current;
    // Set when the upload date or the directory id gets a new value; other changes leave the index
    // entry alone.
    bool indexChanged = false;
    showQuickRecord(s);
    for (;;) {
        newLines(s, 1);
        setColourMagenta(s);
        printLine(s, 1, "(S)ize, (U)pload Date, (D)ir ID, Uploaded (B)y, (F)ree, D(E)lete,");
        printLine(s, 2, "(T)imes Downloaded, File Locatio(N), File Descr(I)ption, (L)ast DL");
        setColourGreen(s);
        promptInput(s, {.text = "Quick File Editor Command, (R)edisplay File, (Enter)=exit", .maxLength = 1,
                        .fieldWidth = 1});
        // A bare Enter becomes NUL, which matches no case and so reaches the default branch that
        // saves and leaves.
        const char key = s.input.answerWordCount > 0 ? asciiUpper(s.input.answerWords[0][0]) : '\0';
        switch (key) {
            case 'S': {
                const std::string a = askField(s, "File Size", 9, std::to_string(r.fileSize));
                // Nine places allow at most 999999999, which is below INT32_MAX and fits the
                // field.
                r.fileSize = static_cast<std::uint32_t>(leadingInteger(a, 0, INT32_MAX));
                break;
            }
            case 'U': {
                const std::string a = askField(s, "Upload Date", 8, r.uploadDate, true);
                // Compared before the assignment below, since afterwards the two would always be
                // equal.
                if (a != r.uploadDate) indexChanged = true;
                r.uploadDate = a;
                break;
            }
            case 'D': {
                // Directory ids are matched case-sensitively, so the answer is put in upper case
                // first; retyping the same id in lower case then does not count as a change.
                const std::string a = toUpper(askField(s, "Directory ID", 4, r.directoryId));
                if (a != r.directoryId) indexChanged = true;
                r.directoryId = a;
                break;
            }
            case 'B':
                r.uploadedBy = toUpper(askField(s, "Uploaded By", 25, r.uploadedBy));
                break;
            case 'F':
                askField(s, "Free File: (Y)es, (N)o", 1, r.freeFile != 0 ? "Y" : "N");
                // The answer's text is ignored; the flag comes from answerIsYes, which the prompt
                // in askField has just set.
                r.freeFile = s.input.answerIsYes ? 1 : 0;
                break;
            case 'E':
                askField(s, "Delete Flag: (Y)es, (N)o", 1, r.deleteFlag != 0 ? "Y" : "N");
                r.deleteFlag = s.input.answerIsYes ? 1 : 0;
                break;
            case 'T': {
                const std::string a = askField(s, "Times Downloaded", 5, std::to_string(r.timesDownloaded));
                // Five places can hold 99999, more than the 32767 a 16-bit field takes, hence the
                // bounds given before the cast.
                r.timesDownloaded = static_cast<std::int16_t>(leadingInteger(a, INT16_MIN, INT16_MAX));
                break;
            }
            case 'N':
                r.location = toUpper(askField(s, "File Location", 40, r.location));
                break;
            case 'I':
                newLines(s, 1);
                // Fills the description of the same current record, so it is saved on exit along
                // with the other changes.
                enterDescription(s);
                break;
            case 'L':
                r.lastDownloadDate = askField(s, "Last Download", 8, r.lastDownloadDate, true);
                break;
            case 'R':
                showQuickRecord(s);
                break;
            default:
                // Every key without a case of its own ends up here, so leaving the editor always
                // saves; until then the changes exist in memory only.
                if (!writeFileRecord(s, n)) fatalError(s, "Cannot Write FileBase File");
                // Records count from 0 but index entries name them from 1, so record 0 is passed
                // as 1. The record is written first, so the index is not changed ahead of the data
                // it describes.
                if (indexChanged) writeIndexEntry(s, n + 1);
                return;
        }
    }
}

}  // namespace varn
