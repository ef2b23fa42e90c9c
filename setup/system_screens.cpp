// The screens a new system starts with: welcome, news, good-bye, the menus,
// the conference list, the new-user, refusal and expiry screens, the logon
// screens per security level, the help files of the commands, and the page
// tune. Each is written once in a small markup and made into a colour file
// (name + "G", shown to ANSI callers) and a plain one.
#include <string>
#include <string_view>
#include <vector>

#include "setup/system_setup.h"

namespace varn {

namespace {

// A drawing character of the markup in its two forms. screenLine looks a tag up by name and writes
// cp437 into the colour file and ascii into the plain one. Both are a single char, so a frame or
// line has the same width in either file.
struct Glyph {
    std::string_view name;
    char cp437;
    char ascii;
};

// Names must differ, since glyphNamed takes the first match. A name may not hold '}', which ends a
// tag, nor a '*' after its first character, which screenLine cuts off as a repeat count. Glyph
// names are tried before colours, so a one-letter name here would hide the colour of that letter.
constexpr Glyph kGlyphs[] = {
    {"=", '\xCD', '='}, {"|", '\xBA', '|'},  {"tl", '\xC9', '+'}, {"tr", '\xBB', '+'},
    {"bl", '\xC8', '+'}, {"br", '\xBC', '+'}, {"-", '\xC4', '-'},  {"#", '\xDB', '#'},
    {":", '\xB1', ':'},  {".", '\xFA', '.'},  {">", '\xAF', '>'},
};

// The SGR sequence of a colour tag; empty when the tag is no colour.
std::string colourCode(std::string_view tag) {
    // The reset has to be tested before the letters, as '0' is not one of them.
    if (tag == "0") return "\x1b[0m";
    if (tag.size() != 1) return {};
    static constexpr std::string_view kLetters = "kbgcrmyw";  // ANSI colour order
    const char c = tag[0];
    // Case carries the brightness: an upper-case letter is the bright form of the lower-case one,
    // so both share one place in kLetters.
    const bool bright = c >= 'A' && c <= 'Z';
    const char lower = bright ? static_cast<char>(c - 'A' + 'a') : c;
    const std::size_t at = kLetters.find(lower);
    if (at == std::string_view::npos) return {};
    // Holds the SGR colour digit for the letter at the same place in kLetters, so the two strings
    // must be changed together. For example 'y' is at place 6, and place 6 here is '3', which
    // gives 33.
    static constexpr std::string_view kAnsiOrder = "04261537";  // black blue green cyan red magenta yellow white
    // A normal colour starts with 0 so that it also ends the bold left by a bright one before it:
    // {c} becomes ESC[0;36m and {W} becomes ESC[1;37m.
    return std::string("\x1b[") + (bright ? "1;3" : "0;3") + kAnsiOrder[at] + "m";
}

// Returns a pointer into the static table, valid for the whole run, or nullptr when no name
// matches, which screenLine takes as the cue to try the tag as a colour.
const Glyph* glyphNamed(std::string_view name) {
    for (const Glyph& g : kGlyphs)
        if (g.name == name) return &g;
    return nullptr;
}

// A screen: lines of markup, written as CR LF lines.
std::string screen(const std::vector<std::string>& lines, bool colour) {
    std::string out;
    // Each line is translated on its own, so a tag cannot run over a line end. No reset is added
    // either: a colour stays on into the next line until another colour tag changes it.
    for (const std::string& l : lines) out += screenLine(l, colour) + "\r\n";
    return out;
}

// Both files come from the same lines, so an edit of the markup changes them together. No path
// given here may equal another one plus "G", or two entries would share a name.
void addScreen(std::vector<SetupTextFile>& files, const std::string& path, const std::vector<std::string>& lines) {
    files.push_back({path, screen(lines, false)});
    files.push_back({path + "G", screen(lines, true)});
}

// The colour stays on after the 78 characters, so the text that follows a rule sets its own.
std::string rule() { return "{B}{=*78}"; }

std::vector<std::string> welcomeScreen() {
    // Names between dollar signs are no markup: screenLine copies them unchanged into both files.
    // A dollar sign right before a brace closes the name, as in {W}$CURRENTDATE${c}.
    return {
        "$CLS$" + rule(),
        "{W}  $BBSNAME$",
        "{c}  Node $NODENUM$  {b}{.}  {c}$BBSVERSION$  {b}{.}  {c}SysOp: {W}$SYSOPNAMEM$",
        rule(),
        "",
        "{c}  Today is {W}$CURRENTDATE${c}, the time is {W}$CURRENTTIME${c}.",
        "{c}  The SysOp can be paged for a chat from {W}$SYSOPSTART${c} to {W}$SYSOPEND${c}.",
        "",
        "{g}  First time here? Give your first and last name, then answer {Y}Y{g} to register.",
    };
}

std::vector<std::string> newsScreen() {
    // The conference names are written out here, while menuScreen and conferenceListScreen read
    // them from kSetupConferences. A change of that table needs a change of this text too.
    return {
        "{Y}  News {b}{-*70}",
        "{w}  {>} {c}$BBSNAME$ {w}has three conferences: {W}Main Board{w}, {W}Linux & Unix{w} and",
        "{w}    {W}Retro Computing{w}. Type {Y}J{w} at the command prompt to join one.",
        "{w}  {>} Type {Y}?{w} and a command to read its help, {Y}X{w} to switch the menus off.",
        "{w}  {>} {Y}WHO{w} shows who is on the other nodes, {Y}CHAT{w} talks to them.",
        "{b}  {-*76}",
    };
}

std::vector<std::string> goodbyeScreen() {
    return {
        rule(),
        "{W}  Thank you for calling $BBSNAME$, $FIRSTNAMEM$!",
        "{c}  You have used {W}$MINSUSED${c} minutes today. Call again soon.",
        rule(),
    };
}

// Only widens: a text at or over the width comes back whole and pushes what follows to the right
// instead of being cut.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text;
}

// A framed menu of commands in three columns.
std::vector<std::string> menuScreen(int conference) {
    // Filled in row by row, so inserting an entry moves all later ones one column on. A command
    // word may have at most 4 characters, because the row count below adds a fixed 4 for it. A
    // text in the third column has room for 74 - 1 - 25 - 25 - 4 = 19 characters.
    static const char* const kCommands[][2] = {
        {"A", "Abandon (back to 0)"}, {"J", "Join a conference"}, {"T", "Default protocol"},
        {"C", "Terminal type"},       {"P", "Page the SysOp"},    {"TI", "Time bank"},
        {"E", "Enter a message"},     {"R", "Read messages"},     {"WHO", "Who is on"},
        {"CH", "Chat between nodes"}, {"S", "Scan messages"},     {"X", "Expert mode on/off"},
        {"K", "Kill a message"},      {"Y", "Your new mail"},     {"RE", "Reset msg pointer"},
        {"F", "File directories"},    {"N", "New files"},         {"L", "Locate a file"},
        {"Z", "Search file texts"},   {"FL", "Flagged files"},    {"D", "Download"},
        {"U", "Upload"},              {"VI", "View an archive"},  {"O", "Offline mail (QWK)"},
        {"B", "Bulletins"},           {"DO", "Doors"},            {"I", "Welcome and news"},
        {"W", "Your settings"},       {"M", "Scan selection"},    {"US", "User list"},
        {"V", "Voting booths"},       {"Q", "Questionnaires"},    {"BB", "BBS list"},
        {"?", "Help on a command"},   {"G", "Goodbye (log off)"},
    };
    // Counts visible characters; with the two sides each line of the frame is 76 wide.
    constexpr std::size_t kInner = 74;  // between the frame's sides
    // The number indexes kSetupConferences unchecked, so it must be from 0 to
    // kSetupConferenceCount - 1.
    const std::string title = std::string(kSetupConferences[conference].name) + " (" + std::to_string(conference) + ")";
    // The 6 is the four '=' before the title and the space on each side of it. A title of 14
    // characters leaves 74 - 6 - 14 = 54 for the right part. The title must not exceed 68
    // characters: the unsigned subtraction would wrap to a huge count, on which stoi in screenLine
    // throws.
    std::vector<std::string> lines = {"{B}{tl}{=*4} {W}" + title + " {B}{=*" +
                                      std::to_string(kInner - 6 - title.size()) + "}{tr}"};
    const std::size_t count = sizeof kCommands / sizeof kCommands[0];
    // The 35 entries make 12 rows, the last with two columns; the second test of the inner loop
    // ends that row early.
    for (std::size_t row = 0; row * 3 < count; ++row) {
        std::string line = "{B}{|} ";
        // Counts what the caller sees, starting with the space after the left side. Colour tags
        // take no room on the screen and are left out.
        std::size_t shown = 1;
        for (std::size_t col = 0; col < 3 && row * 3 + col < count; ++col) {
            const auto& c = kCommands[row * 3 + col];
            // The last column needs no padding of its own, as the filler after the loop covers the
            // rest of the row.
            const std::string text = col < 2 ? padded(c[1], 21) : std::string(c[1]);
            line += "{Y}" + padded(c[0], 4) + "{c}" + text;
            shown += 4 + text.size();
        }
        // The first row shows 1 + 25 + 25 + 20 = 71 characters and gets 3 spaces; the last shows
        // 51 and gets 23. shown must not pass kInner, since the unsigned difference would wrap.
        line += std::string(kInner - shown, ' ') + "{B}{|}";
        lines.push_back(line);
    }
    lines.push_back("{B}{bl}{=*" + std::to_string(kInner) + "}{br}");
    return lines;
}

// Each number listed has an entry of its own in helpTexts, and G X is explained there under G, so
// the two texts have to be kept in step.
std::vector<std::string> sysopMenuScreen() {
    return {
        "{R}  SysOp {r}{-*70}",
        "{Y}  1 {c}view a callers log   {Y}10 {c}search a callers log   {Y}5 {c}page bell on/off",
        "{Y}  8 {c}log off a node   {Y}11 {c}drop a node   {Y}G X {c}log off and stop this node",
    };
}

std::vector<std::string> conferenceListScreen() {
    std::vector<std::string> lines = {"{Y}  Conferences on $BBSNAME$", "{b}  {-*72}"};
    for (int n = 0; n < kSetupConferenceCount; ++n) {
        std::string name = kSetupConferences[n].name;
        // Pads a short name and cuts a long one, so the descriptions start in one column. A name
        // that fills all 18 places would run straight into its description.
        name.resize(18, ' ');
        lines.push_back("{W}  " + std::to_string(n) + "  {c}" + name + "{w}" + kSetupConferences[n].description);
    }
    lines.push_back("{b}  {-*72}");
    return lines;
}

// Only conference 1 is told apart; any other number gets the Retro Computing text. A further
// conference in the table therefore needs a case of its own here.
std::vector<std::string> introScreen(int conference) {
    if (conference == 1)
        return {
            "{G}  Welcome to Linux & Unix {g}{-*50}",
            "{w}  Ask and answer questions about shells, kernels, distributions and",
            "{w}  scripts. Please say which system and version you run.",
            };
    // The dash counts are fitted to the titles: 29 characters and 47 dashes here, 26 and 50 above,
    // both 76 wide.
    return {
        "{M}  Welcome to Retro Computing {m}{-*47}",
        "{w}  Old machines, DOS, modems and the lore of bulletin boards. Share your",
        "{w}  finds and your repairs.",
    };
}

std::vector<std::string> newUserScreen() {
    return {
        "{Y}  Welcome, new caller! {b}{-*54}",
        "{c}  To register on $BBSNAME$ you choose a password and give your telephone",
        "{c}  numbers, your city and your birth date, then a few settings. Everything",
        "{c}  can be changed later. Your name and city are seen by the other callers.",
    };
}

std::vector<std::string> noNewUsersScreen() {
    return {
        "{R}  $BBSNAME$ takes no new users at the moment.",
        "{c}  Please try again later, or ask {W}$SYSOPNAMEM${c} for an account.",
    };
}

std::vector<std::string> refusedScreen() {
    return {
        "{Y}  You chose not to register.",
        "{c}  That is fine: call $BBSNAME$ again whenever you like. Goodbye!",
    };
}

// The node appears only as $NODENUM$, so one text serves all nodes.
std::vector<std::string> limitedScreen() {
    return {
        "{R}  Node $NODENUM$ is reserved for callers with a higher security level.",
        "{c}  Please call one of the other nodes of $BBSNAME$.",
    };
}

std::vector<std::string> expiredScreen() {
    return {
        "{R}  Your registration on $BBSNAME$ has expired.",
        "{c}  You keep your account with less time and fewer conferences. Leave a",
        "{c}  message to {W}$SYSOPNAMEM${c} to renew it.",
    };
}

std::vector<std::string> birthdayScreen() {
    return {
        "{Y}  {#}{#} Happy birthday, $FIRSTNAMEM$! {#}{#}",
        "{c}  All of $BBSNAME$ wishes you a wonderful day.",
    };
}

// The level is shown through $SEC$ and not written out, so the text stays right when
// kNewUserSecurity, which names its file, is changed.
std::vector<std::string> newUserSecurityScreen() {
    return {
        "{G}  You are on as a new user {g}{-*51}",
        "{c}  Security level {W}$SEC${c}, {W}$MINSLEFT${c} minutes left for this call.",
        "{c}  The SysOp will look at your account soon and raise your level.",
    };
}

std::vector<std::string> sysopSecurityScreen() {
    return {
        "{R}  SysOp logon {r}{-*64}",
        "{c}  Welcome back, {W}$USERNAMEM${c}. Security level {W}$SEC${c}, {W}$MINSLEFT${c} minutes today.",
        "{c}  Last call: {W}$LASTDATE$ $LASTTIME$",
    };
}

std::vector<std::string> uploadInfoScreen() {
    // The dashes follow a name whose length is not known here, so the end of this line moves with
    // the conference name.
    return {
        "{Y}  Uploads to $CONFNAME$ {b}{-*50}",
        "{c}  Start your transfer program when asked. Describe each file in a few",
        "{c}  words; a description that starts with {W}/{c} is for the SysOp only.",
    };
}

// Holds no markup tags, as it is written as a plain file only, without a "G" partner.
std::vector<std::string> offlineMenuScreen() {
    return {
        "$BBSNAME$ - offline mail",
        "Reply to messages in your reader, then upload the reply packet with the",
        "O command. Each message goes into the conference it was read in.",
    };
}

// One text may serve several words: a pair of files is written for each, so CH, CHAT, NO and NODE
// make eight files. The words are views and must point at text that outlives the table, as the
// string literals here do.
struct HelpText {
    std::vector<std::string_view> words;  // the command words the help is found by
    std::vector<std::string> lines;
};

// The last four entries, OR, OM, OS and OE, list the keys of a prompt or an editor instead of
// explaining a command. No word may appear twice, since both entries would get the same path.
std::vector<HelpText> helpTexts() {
    return {
        {{"A"},
         {"{Y}A {c}- Abandon the conference", "{w}  Goes back to the main board, conference 0."}},
        {{"C"},
         {"{Y}C {c}- Change the terminal type",
          "{w}  Choose (N)on ANSI for plain text, (B)&W ANSI for screens without colour",
          "{w}  or (C)olor ANSI for colour screens."}},
        {{"CH", "CHAT", "NO", "NODE"},
         {"{Y}CH, CHAT, NO, NODE {c}- Chat between nodes",
          "{w}  Talk with the callers on the other nodes in the main channel or in one",
          "{w}  of the numbered channels. The chat's own help lists its commands."}},
        {{"G"},
         {"{Y}G {c}- Goodbye", "{w}  Ends the call and saves your time and settings.",
          "{w}  The SysOp can type {Y}G X{w} to log off and stop the node as well."}},
        {{"J"},
         {"{Y}J {c}- Join a conference",
          "{w}  Type J alone for the list, or J and the number or part of the name:",
          "{w}  {Y}J 2{w} joins conference 2. {Y}J +{w} and {Y}J -{w} move to the next or the previous one."}},
        {{"T"},
         {"{Y}T {c}- Default transfer protocol",
          "{w}  Chooses the protocol used for every download and upload without asking:",
          "{w}  {Y}T Z{w} sets Zmodem. {Y}N{w} means ask each time."}},
        {{"WH", "WHO"},
         {"{Y}WHO {c}- Who is on", "{w}  Shows every node, who is on it and what they are doing."}},
        {{"X"},
         {"{Y}X {c}- Expert mode",
          "{w}  Switches the menu before each command prompt off, or on again."}},
        {{"E"},
         {"{Y}E {c}- Enter a message",
          "{w}  Write a message to one caller or to ALL in the conference you are in.",
          "{w}  An empty line ends the text; {Y}?{w} at the editing prompt lists its commands."}},
        {{"P"}, {"{Y}P {c}- Page the SysOp", "{w}  Asks the SysOp for a chat, within the paging hours."}},
        {{"R"},
         {"{Y}R {c}- Read messages",
          "{w}  Reads the messages of the conference: {Y}R{w} and a number starts there, {Y}R S{w}",
          "{w}  reads the new ones, {Y}R Y{w} those to you, {Y}R T{w} asks for a text to search for."}},
        {{"S"}, {"{Y}S {c}- Scan messages", "{w}  Like R, but shows one line per message: who, to whom and about what."}},
        {{"TI"},
         {"{Y}TI {c}- Time bank", "{w}  Puts minutes of this call aside for another call, or takes them back."}},
        {{"1"}, {"{Y}1 {c}- View a callers log", "{w}  SysOp: shows a node's callers log, newest lines first."}},
        {{"10"}, {"{Y}10 {c}- Search a callers log", "{w}  SysOp: finds the lines of a node's callers log that hold a text."}},
        {{"5"}, {"{Y}5 {c}- Page bell", "{w}  SysOp: lets callers page you at any hour, or only in the paging hours."}},
        {{"8"}, {"{Y}8 {c}- Log off a node", "{w}  SysOp: asks another node to end its call, or to lock its caller out."}},
        {{"11"}, {"{Y}11 {c}- Drop a node", "{w}  SysOp: asks another node to stop after its call."}},
        {{"OR"},
         {"{Y}End of message commands",
          "{w}  {Y}Y{w} or Enter the next message, {Y}N{w} stop reading, {Y}C{w} the rest without stopping,",
          "{w}  {Y}+{w}/{Y}-{w} the next or previous number, a number to jump there, {Y}R{w} reply,",
          "{w}  {Y}T+{w}/{Y}T-{w} follow the thread, {Y}RR{w} read the message this one refers to."}},
        {{"OM"},
         {"{Y}Message editing commands",
          "{w}  {Y}S{w} save, {Y}A{w} abort, {Y}C{w} continue writing, {Y}L{w} list the lines,",
          "{w}  {Y}E{w} edit a line, {Y}D{w} delete a line, {Y}I{w} insert a line, {Y}Q{w} quote the message",
          "{w}  you reply to; where offered {Y}M{w} saves copies to others, {Y}T{w} attaches a file",
          "{w}  and {Y}F{w} imports a text file."}},
        {{"OS"},
         {"{Y}Message security",
          "{w}  {Y}U{w} anyone may read it, {Y}R{w} only the receiver (private), {Y}P{w} only callers who",
          "{w}  know the password you give, {Y}K{w} nobody but the SysOp may kill it."}},
        {{"OE"},
         {"{Y}Full-screen editor keys",
          "{w}  Arrow keys, Home, End, PgUp, PgDn move; Ins switches insert and overwrite.",
          "{w}  Ctrl-E/X/S/D up, down, left, right; Ctrl-A/F word left/right; Ctrl-R/C page;",
          "{w}  Ctrl-G delete, Ctrl-T word, Ctrl-Y line, Ctrl-N split, Ctrl-J join lines;",
          "{w}  Ctrl-Q quote; Ctrl-L redraw; Esc or Ctrl-U ends the editor to save or abort."}},
    };
}

}  // namespace

// Walks the markup once. A glyph tag becomes its character, repeated if a count is given; a colour
// tag becomes its sequence, or nothing in the plain form; all else is copied. With colour,
// "{Y}J{w}" gives ESC[1;33mJ followed by ESC[0;37m; without, just "J".
std::string screenLine(const std::string& markup, bool colour) {
    std::string out;
    for (std::size_t i = 0; i < markup.size(); ++i) {
        if (markup[i] == '{') {
            const std::size_t close = markup.find('}', i + 1);
            // Without a closing brace the '{' is ordinary text.
            if (close != std::string::npos) {
                std::string_view tag(markup.data() + i + 1, close - i - 1);
                int repeat = 1;
                const std::size_t star = tag.find('*');
                // A star in first place is not taken as a repeat, as there would be no name before
                // it.
                if (star != std::string_view::npos && star > 0) {
                    // For {=*78} this reads "78" and leaves "=" as the tag. The count is read
                    // before the tag is known, so any braces with a star after the first character
                    // need a number there: stoi throws on other text. Zero writes nothing; a
                    // negative count must not be used.
                    repeat = std::stoi(std::string(tag.substr(star + 1)));
                    tag = tag.substr(0, star);
                }
                if (const Glyph* g = glyphNamed(tag)) {
                    out.append(static_cast<std::size_t>(repeat), colour ? g->cp437 : g->ascii);
                    // The loop's own increment then steps past the closing brace.
                    i = close;
                    continue;
                }
                const std::string code = colourCode(tag);
                // A colour tag is dropped from the plain file, not copied. An empty code means the
                // tag is unknown, and control falls through to the copy below, which keeps the
                // braces and their content as text.
                if (!code.empty()) {
                    if (colour) out += code;
                    i = close;
                    continue;
                }
            }
        }
        out += markup[i];
    }
    return out;
}

// Collects the texts in memory as path and content, with paths relative to a directory the caller
// chooses. The options are not used, so each system gets the same screens; what differs between
// systems is left to the dollar names.
std::vector<SetupTextFile> setupDisplayFiles(const SystemSetupOptions&) {
    std::vector<SetupTextFile> files;
    addScreen(files, "DISPLAY/WELCOME", welcomeScreen());
    addScreen(files, "DISPLAY/NEWS", newsScreen());
    addScreen(files, "DISPLAY/GOODBYE", goodbyeScreen());
    for (int n = 0; n < kSetupConferenceCount; ++n) addScreen(files, "DISPLAY/MENU" + std::to_string(n), menuScreen(n));
    // Starts at 1, so conference 0 gets a menu but no intro.
    for (int n = 1; n < kSetupConferenceCount; ++n) addScreen(files, "DISPLAY/INTRO" + std::to_string(n), introScreen(n));
    addScreen(files, "DISPLAY/SYSMENU", sysopMenuScreen());
    addScreen(files, "DISPLAY/CONFLIST", conferenceListScreen());
    addScreen(files, "DISPLAY/NEWUSER", newUserScreen());
    addScreen(files, "DISPLAY/NONEWUSR", noNewUsersScreen());
    addScreen(files, "DISPLAY/REFUSED", refusedScreen());
    addScreen(files, "DISPLAY/LIMITED", limitedScreen());
    addScreen(files, "DISPLAY/EXPIRED", expiredScreen());
    addScreen(files, "DISPLAY/BIRTHDAY", birthdayScreen());
    addScreen(files, "DISPLAY/UPLOAD", uploadInfoScreen());
    // The security level itself is the file name, so kNewUserSecurity and kSysopSecurity must
    // differ or both screens would claim one path.
    addScreen(files, "DISPLAY/SECURITY/" + std::to_string(kNewUserSecurity), newUserSecurityScreen());
    addScreen(files, "DISPLAY/SECURITY/" + std::to_string(kSysopSecurity), sysopSecurityScreen());
    // Bypasses addScreen, which would add a colour file as well.
    files.push_back({"DISPLAY/QMENU", screen(offlineMenuScreen(), false)});
    for (const HelpText& h : helpTexts())
        for (std::string_view word : h.words) addScreen(files, "HELP/" + std::string(word), h.lines);
    // The page tune: the repeat count, then one music string per line.
    files.push_back({"DATA/PAGETUNE.TXT", "3\r\nT180 L8 O4 C E G > C4 P8\r\nT180 L8 O5 C < G E C4 P4\r\n"});
    return files;
}

}  // namespace varn
