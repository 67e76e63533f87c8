// What a command-line program needs to know of its arguments and standard
// streams: the arguments as UTF-8, which stream is a terminal, and whether
// text for it goes out as UTF-8.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvalen {

enum class StandardStream { kInput, kOutput, kError };

// True when the stream is a terminal (a console on Windows), so that a
// progress line may rewrite itself and a question may be put.
bool IsTerminal(StandardStream stream);

// True when text for the user's terminal is to be written as UTF-8: POSIX,
// when the locale's character set (LC_ALL, LC_CTYPE, LANG) is UTF-8; Windows,
// always, the console being switched to UTF-8 output.
bool TextIsUtf8();

// The program's arguments after its name, as UTF-8 text: POSIX, argv as
// given; Windows, the wide command line (CommandLineToArgvW) converted, since
// argv holds only what the ANSI code page can spell.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Standard input's bytes, unchanged (binary on Windows too), at most
// `max_bytes` + 1 of them so that a caller can tell too many; false when it
// could not be read.
bool ReadStandardInput(size_t max_bytes, std::vector<uint8_t>* out);
// Bytes to standard output unchanged, flushed; false when they did not all go.
bool WriteStandardOutput(const std::vector<uint8_t>& bytes);

// For a program that has no console of its own (the Windows window
// program): standard output and error that lead nowhere are given the
// console of the program that started it, if it has one. True when the text
// has somewhere to go (that console, or a file or pipe they were redirected
// to); false when it has none (started from Explorer), for the caller to show
// it another way. POSIX: true.
bool ReachStartingConsole();

// True when the program's console was opened for it alone and closes the
// moment it ends: a command-line program started from Explorer (a double
// click) rather than from a Command Prompt. POSIX: false.
bool ConsoleIsItsOwn();
// Waits until a key is pressed on the console.
void WaitForKey();

// Runs a command line through the system's shell (sh; cmd), its words
// quoted as that shell quotes them: its exit code, 127 when the shell found
// no such program, -1 when no shell could be started.
int RunShellCommand(const std::string& command);

// From here on an interrupt (Ctrl+C, SIGINT, SIGTERM; on Windows the
// console's Ctrl+C, Ctrl+Break and close) no longer ends the program but is
// only noted, for a loop that ends cleanly between two steps.
void CatchStopRequests();
// True once such a request came.
bool StopRequested();

// For a server whose threads must never be interrupted: from here on the
// stop requests and the request for a report (SIGUSR1; none on Windows) are
// held for WaitForStop, in this thread and every thread started after it.
void HoldStopRequests();
// Waits for a stop request held so, calling `report` at each report request
// before it.
void WaitForStop(const std::function<void()>& report);

}  // namespace corvalen
