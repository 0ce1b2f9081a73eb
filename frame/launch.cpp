/*
 * Turns the configured command into a running program: the text is split into words, the first
 * word is resolved to a file, the selected drive is entered, and the file is run with the
 * remaining words. A word with a directory is checked in that place alone, while a bare name goes
 * through the program search, which leaves its result in search_state. Each refusal shows a
 * message and returns before the console is cleared, so the caller's screen still stands. The
 * naming helpers split the same text again at each call, so a changed companion_name takes effect
 * at once.
 */
#include "frame/launch.h"
#include "base/program_state.h"

#include "base/platform.h"
#include "base/search.h"
#include "frame/startup.h"
#include "interact/help_viewer.h"
#include "interact/message.h"
#include "textwin/console.h"
#include "textwin/screen.h"
#include "base/text_fit.h"

namespace vm {

VM_PROGRAM_WIDE(LaunchState, launch_state)

namespace {
// A forward slash counts on every platform, beside the platform's own separator.
bool names_a_directory(std::string_view program) {
    return program.find('/') != std::string_view::npos ||
           program.find(platform().directory_separator()) != std::string_view::npos;
}

// Changes only the bytes a to z, so the bytes of a UTF-8 letter pass through intact.
std::string upper_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return s;
}

// A program given with its directory is taken as it is: it must exist
// there, and is run as the file that matched.
std::string given_program_file(const std::string& program) {
    Platform& p = platform();
    const std::string path = full_path(program, launch_state.start_directory);
    search_state.found_path = path;
    const std::size_t cut = path.find_last_of(std::string("/") + p.directory_separator());
    // A path that ends in a separator, such as "/opt/tools/", has no file name left after the cut
    // and gives an empty result, as does one that is too long.
    if (cut == std::string::npos || cut + 1 >= path.size() || path.size() > p.max_path_length()) return {};
    const Located found = p.locate_file({path.substr(0, cut + 1)}, path.substr(cut + 1), Want::program);
    if (found.folder < 0) return {};
    return path.substr(0, cut + 1) + found.name;
}

void say(const std::string& message) { message_box(message); }

} // namespace

Command split_command(std::string_view text) {
    Command c;
    std::string word;
    bool in_word = false;
    bool quoted = false;
    for (const char ch : text) {
        if (ch == '"') {
            // The flag, not the length of word, says that a word has begun. Quotes may also open
            // in mid-word: ab"c d" e gives the two words "abc d" and "e".
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (ch == ' ' || ch == '\t')) {
            if (in_word) c.words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += ch;
            in_word = true;
        }
    }
    if (quoted) {
        c.error = "a double quote is not closed";
        // companion_program and written_program look only at the words, so a half-read command
        // must leave none behind.
        c.words.clear();
        return c;
    }
    if (in_word) c.words.push_back(word);
    return c;
}

std::string companion_program() {
    const Command c = split_command(launch_state.companion_name);
    if (c.words.empty()) return {};
    return names_a_directory(c.words[0]) ? c.words[0] : upper_ascii(c.words[0]);
}

namespace {
// Keeps the case as typed, for display; companion_program may have raised it for the search.
std::string written_program() {
    const Command c = split_command(launch_state.companion_name);
    return c.words.empty() ? std::string() : c.words[0];
}
} // namespace

std::string companion_shown_name() {
    const std::string program = written_program();
    const std::size_t cut = program.find_last_of(std::string("/") + platform().directory_separator());
    return cut == std::string::npos ? program : program.substr(cut + 1);
}

std::string companion_missing_message() {
    // A message line holds 76 characters with its blanks.
    const std::string name = fit_path(written_program(), 62, platform().directory_separator(), false);
    // The leading blank, up to 62 characters of name and the 13 of " not present " make the 76.
    return " " + name + " not present ~ Key 2001 in VOLMETER.CFG names the program that F4 starts ~";
}

bool launch_companion(int drive) {
    set_help_topic(6);
    const Command command = split_command(launch_state.companion_name);
    if (!command.error.empty()) {
        say(" Key 2001: " + command.error + " ~");
        return false;
    }
    const std::string program = companion_program();
    // Find-first would take the first of the files a pattern matches.
    if (program.find_first_of("*?") != std::string::npos) {
        say(" " + fit_end(companion_shown_name(), 30, false) + ": a program name with * or ? is not started ~");
        return false;
    }
    std::string file;
    if (names_a_directory(program)) {
        file = given_program_file(program);
    } else if (!program.empty() && find_program_file(program, Want::program) != 0) {
        file = search_state.found_file;
    }
    // A command without a program ends here too. Past this point command.words holds at least one
    // word, which the begin() + 1 below relies on.
    if (file.empty()) {
        say(companion_missing_message());
        return false;
    }

    // Into the drive first, while the screen is still ours: the companion
    // runs in that drive's directory or not at all.
    Platform& p = platform();
    // Drives count from 1 here and from 0 in the platform: E: is 5 and is selected as 4. Whether
    // it worked is read back from current_drive.
    p.select_drive(drive - 1);
    if (drive < 1 || drive > 26 || p.current_drive() != drive - 1) {
        if (drive < 1 || drive > 26) {
            say(" No drive is selected - the companion was not started ~");
        } else {
            std::string letter = "x:";
            letter[0] = static_cast<char>(0x40 + drive);
            say(" Drive " + letter + " could not be entered - the companion was not started ~");
        }
        return false;
    }

    // The file found is started itself with the words after it: no text
    // of the configuration ever reaches a command interpreter.
    const std::vector<std::string> arguments(command.words.begin() + 1, command.words.end());
    // From here on the screen is lost, so the result is true however the run ends.
    console_clear();
    // One flag decides both switches, so the blink setting changed before the run is changed back
    // after it.
    const bool switch_blink = startup_state.video_mode == 7;
    if (switch_blink) enable_blinking();
    p.run_program(file, arguments);
    if (switch_blink) enable_bright_backgrounds();
    return true;
}

} // namespace vm
