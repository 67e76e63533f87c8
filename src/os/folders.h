// The environment and the user's folders: where a program keeps its files,
// making a folder path, and whether a path names anything.
#pragma once
#include <optional>
#include <string>

#include "os/file_io.h"

namespace corvalen {

// What separates a folder from a name in this system's paths: '/' on POSIX,
// '\\' on Windows (which takes '/' as well).
#ifdef _WIN32
constexpr char kFolderSeparator = '\\';
#else
constexpr char kFolderSeparator = '/';
#endif

// The value of an environment variable; nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const std::string& name);
// This computer's name on the network (what a station's records name).
std::string HostName();

// The folder for this user's Corvalen data: $XDG_DATA_HOME/corvalen (an
// absolute one), else ~/.local/share/corvalen; on Windows
// %LOCALAPPDATA%\Corvalen. Not created here.
std::string UserDataFolder();

// Makes `path` and every folder above it that is missing (as mkdir -p),
// private to the user where the system has such a thing. kCreate and the
// system's reason when one cannot be made.
[[nodiscard]] FileStatus MakeFolders(const std::string& path);

// True when something (a file, a folder, a device) is at `path`; never
// opens it.
bool PathExists(const std::string& path);

// POSIX only, for the simulated gateways' stable names:
// Where the symbolic link `path` points; nothing when it is none.
std::optional<std::string> SymbolicLinkTarget(const std::string& path);
// Makes `link` a symbolic link to `target`. Only a symbolic link already
// there (an earlier run's) is replaced; a file or a device of that name is
// left alone and refused (kCreate, with a note).
[[nodiscard]] FileStatus PointSymbolicLink(const std::string& link, const std::string& target);
// Removes the name `path` (a file or a link, not what a link points to).
bool RemoveName(const std::string& path);

}  // namespace corvalen
