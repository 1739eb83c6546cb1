#pragma once
// Folders: output folders, the temporary folder and the program's folder.
#include <string>

namespace halvern::platform {

// Creates one folder; true when it exists as a folder afterwards (a symbolic
// link is not accepted as the folder). On failure `error`, when given, gets
// the errno (EEXIST for something else of that name).
bool makeFolder(const std::string& path, int* error = nullptr);
bool isFolder(const std::string& path);
bool pathExists(const std::string& path);
bool removeFile(const std::string& path);
// $TMPDIR when set and a folder, else /tmp.
std::string tempFolder();
// A new private folder (mode 0700) below the temporary folder; empty on failure.
std::string makePrivateTempFolder(const std::string& prefix);
// Removes a folder and everything below it.
void removeTree(const std::string& path);
// Folder of the running program, without a trailing "/".
std::string programFolder();
// Bytes free for an unprivileged writer on the file system holding `path`; -1 when unknown.
long long freeBytes(const std::string& path);

}  // namespace halvern::platform
