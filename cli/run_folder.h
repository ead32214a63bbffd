// The folder a command's working files go to. The library writes them
// (disk_configuration.xml, disk_results_*.xml, disk_smart_data.txt,
// pcie_results.xml) into the current directory, and so does the engine it
// starts; a command makes that a folder of its own for the run, so that
// nothing lands in the folder the program was started in:
// - by default a private folder under the system's temporary folder, made
//   for the run and removed with everything in it when the command ends
//   (also when a signal ends the program: RemoveRunFolderNow);
// - with --work-dir DIR that folder (made when missing), where the files
//   stay.
// Paths the run was given relative to the starting folder (the simulated
// machine of STORAGEDIAG_MACHINE) are made absolute first.
#pragma once

#include <optional>
#include <string>

namespace storagediag_cli {

class RunFolder {
 public:
  // Throws CommandError (exit code 9) when the folder cannot be made,
  // entered or written.
  explicit RunFolder(const std::optional<std::u16string>& workDir);
  ~RunFolder();
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  bool Private() const { return private_; }
  // The folder, absolute.
  const std::u16string& Path() const { return path_; }

 private:
  std::u16string started_;  // the current directory before
  std::u16string path_;
  bool private_ = false;
};

// Removes the private folder of the run at once, from any thread (a signal
// that ends the program); nothing when there is none.
void RemoveRunFolderNow();

// The path made absolute against the folder, unless it is absolute already.
std::u16string AbsoluteIn(const std::u16string& folder, const std::u16string& path);

}  // namespace storagediag_cli
