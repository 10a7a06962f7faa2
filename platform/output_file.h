// The files that the program writes on the user's word (the call log, the
// snapshots, the recording), opened so that nothing that stands at their
// path is replaced unless it is a regular file: a device or a FIFO is
// written straight, a symbolic link is followed to the file it names, and
// anything else is refused with a reason.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace platform {

// How a file is written when its path names a regular file or nothing.
enum class OutputWay {
  // Under a temporary name beside it, renamed over it once complete: a
  // full disk or a killed process never leaves part of a file in its place.
  whole,
  // In place, truncated first: what was written is there however the
  // process ends (the call log, a line at a time).
  in_place,
};

// One output file, from its opening to its commit. Not copyable; a file
// still open when it is destroyed is discarded.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens `path` for writing. False, with `error` (the path quoted and the
  // reason), when nothing can be written there.
  bool open(const std::string& path, OutputWay way, std::string* error);
  // The stream to write to, or null when the file is not open.
  std::FILE* stream() const { return fp_; }
  // Flushes and closes the file and, when it was written under a temporary
  // name, gives it its own. False, with errno set, when that failed; the
  // temporary file is then removed.
  bool commit();
  // Closes the file; a temporary one is removed, a file written in place
  // is left as far as it came.
  void discard();

  // The path written to in the end: the one asked for, links resolved.
  const std::string& target() const { return target_; }
  // The temporary name, empty when the file is written straight.
  const std::string& temporary() const { return temp_; }

 private:
  void forget_temporary();

  std::FILE* fp_ = nullptr;
  std::string target_, temp_;
  int slot_ = -1;    // where a signal handler finds the temporary name
  mode_t mode_ = 0;  // the replaced file's permissions, 0 for a new file
};

// The temporary name beside `name` (a file name, no folder) for the
// process `pid`: `.NAME.PID.part`, with NAME cut short where the whole
// would be longer than a file name may be.
std::string part_file_name(const std::string& name, long pid);

// Removes the temporary files of every output file still being written;
// safe in a signal handler, for the signal that ends the process before it
// could finish them.
void remove_part_files_now();

// Removes, from `folder`, the part files of `name` that processes now gone
// left there (a SIGKILL, a power cut): only regular files of this user's.
void remove_stale_part_files(const std::string& folder, const std::string& name);

// While one lives, SIGXFSZ is held back on this thread: a write beyond the
// file size limit fails with EFBIG, as a full disk fails, instead of ending
// the process. Such signals are dropped when it ends; one sent from
// outside is delivered then.
class FileSizeSignalHold {
 public:
  FileSizeSignalHold();
  ~FileSizeSignalHold();
  FileSizeSignalHold(const FileSizeSignalHold&) = delete;
  FileSizeSignalHold& operator=(const FileSizeSignalHold&) = delete;

 private:
  bool was_blocked_ = false;
};

}  // namespace platform
