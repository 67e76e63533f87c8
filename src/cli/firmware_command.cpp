#include "cli/firmware_command.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "cli/command_io.h"
#include "os/data_files.h"
#include "os/terminal.h"

namespace corvalen::cli {
namespace {

// A word for the shell that runs avrdude, quoted where it needs to be.
std::string Quoted(const std::string& word) {
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./:=\\") ==
                           std::string::npos)
    return word;
#ifdef _WIN32
  return "\"" + word + "\"";  // cmd: a path with blanks
#else
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
#endif
}

// A path as UTF-8 text, on either system.
std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

int DoFirmware(const Options& o, Console& con) {
  // Installed: share/corvalen/firmware/; a build folder: firmware/; the
  // Windows zip: beside the program.
  std::string hex;
  for (const char* name : {"firmware/corvalen-gateway.hex", "corvalen-gateway.hex"}) {
    if (hex.empty()) hex = FindDataFile(name, ProgramFolder());
  }
  if (hex.empty()) {
#ifdef _WIN32
    con.Error("the gateway firmware (corvalen-gateway.hex) is not here: it comes beside corvalen-cli.exe in the zip "
              "and the installer");
#else
    con.Error("the gateway firmware (corvalen-gateway.hex) is not here: install the package corvalen-firmware, or "
              "build it (firmware/ in the source)");
#endif
    return kExitFile;
  }
  // The command is for copying into another folder's shell too.
  std::error_code error;
  if (std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::u8path(hex), error); !error) {
    hex = Utf8(absolute.make_preferred());
  }
  // An Uno and a Nano with the new boot loader take 115200 baud, a Nano
  // with the old one 57600.
  const std::string baud = o.board == "nano-old" ? "57600" : "115200";
  const std::string port = o.port.empty() ? "PORT" : o.port;
  std::string avrdude = "avrdude";
#ifdef _WIN32
  // avrdude.exe put beside corvalen-cli.exe is found from any folder.
  std::error_code missing;
  if (std::filesystem::exists(std::filesystem::u8path(ProgramFolder()) / "avrdude.exe", missing)) {
    avrdude = Quoted(Utf8(std::filesystem::u8path(ProgramFolder()) / "avrdude.exe"));
  }
#endif
  const std::string command = avrdude + " -p atmega328p -c arduino -P " + Quoted(port) + " -b " + baud +
                              " -D -U " + Quoted("flash:w:" + hex + ":i");
  // --json: {"command", "hex", "board", "baud", "port" (null: none given),
  // "flashed" (null without --flash), "avrdude_exit" (null unless run)}.
  auto answer = [&](const char* flashed, const std::string& avrdude_exit) {
    con.Json(kJsonHead + std::string("\"command\": ") + Json(command) + ", \"hex\": " + Json(hex) + ", \"board\": " + Json(o.board) +
             ", \"baud\": " + baud + ", \"port\": " + (o.port.empty() ? "null" : Json(o.port)) +
             ", \"flashed\": " + flashed + ", \"avrdude_exit\": " + avrdude_exit + "}");
  };
  if (!o.flash) {
    if (o.json) answer("null", "null");
    else con.Result(command);
    return kExitOk;
  }
  if (o.json) con.JsonOnly();
  con.Note("flashing: " + command);
  const int code = RunShellCommand(command);
  if (o.json && code != 127 && code != -1) answer(code == 0 ? "true" : "false", std::to_string(code));
  if (code == 127 || code == -1) {
#ifdef _WIN32
    con.Error("avrdude could not be run: put avrdude.exe on the PATH or beside corvalen-cli.exe (README.txt says "
              "where to get it)");
#else
    con.Error("avrdude could not be run: install it (sudo apt-get install avrdude)");
#endif
    return kExitFile;
  }
  if (code != 0) {
    con.Error("avrdude failed (exit " + std::to_string(code) + "): the board, its port or its boot loader (--board)");
    return kExitLink;
  }
  con.Result("the gateway firmware is on the board at " + o.port);
  return kExitOk;
}

}  // namespace corvalen::cli
