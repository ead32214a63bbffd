// tcmu_drive: a SATA drive of the project's own behind the kernel's SCSI
// stack, through the TCM user backend (target_core_user over uio). It
// serves the TCMU device named on its command line as the scenario file
// says, logs every command it receives (one JSON object a line) and, at
// the scenario's moment, tears its LUN down by removing the configfs
// entries it is given, in order (a link is unlinked, a folder removed).
//
//   tcmu_drive --device NAME --scenario FILE --log FILE [--remove PATH]...
//
// Set-up and tear-down of the configfs tree: scripts/vm/guest/tcmu-lun.sh.
// Ends on SIGTERM or SIGINT (exit 0); 2 for a wrong call or scenario, 1
// when the device cannot be served.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tools/tcmu_drive/handler.h"
#include "tools/tcmu_drive/uio_device.h"

namespace {

std::atomic<bool> stopping{false};
void Stop(int) { stopping = true; }

int Usage() {
  std::cerr << "usage: tcmu_drive --device NAME --scenario FILE --log FILE [--remove PATH]...\n";
  return 2;
}

void RemoveInOrder(const std::vector<std::string>& paths, std::ostream& log) {
  for (const std::string& path : paths) {
    struct stat st {};
    int result = 0;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      result = ::rmdir(path.c_str());
    else
      result = ::unlink(path.c_str());
    if (result != 0) log << "tcmu_drive: cannot remove " << path << ": " << std::strerror(errno) << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string device, scenarioPath, logPath;
  std::vector<std::string> removals;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    if (a == "--device") device = argv[++i];
    else if (a == "--scenario") scenarioPath = argv[++i];
    else if (a == "--log") logPath = argv[++i];
    else if (a == "--remove") removals.emplace_back(argv[++i]);
    else return Usage();
  }
  if (device.empty() || scenarioPath.empty() || logPath.empty()) return Usage();

  tcmu_drive::Scenario scenario;
  try {
    scenario = tcmu_drive::LoadScenario(scenarioPath);
  } catch (const tcmu_drive::ScenarioError& e) {
    std::cerr << "tcmu_drive: " << scenarioPath << ": " << e.what() << '\n';
    return 2;
  }
  std::ofstream log(logPath, std::ios::app);
  if (!log) {
    std::cerr << "tcmu_drive: cannot write " << logPath << '\n';
    return 2;
  }

  struct sigaction sa {};
  sa.sa_handler = Stop;  // no SA_RESTART: the wait comes back at once
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  std::thread remover;
  int code = 0;
  try {
    tcmu_drive::UioDevice uio(device, "storagediag");
    tcmu_drive::Ring ring(uio.Map());
    const auto steady = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    const auto wall = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
    tcmu_drive::Handler handler(scenario, steady, wall, log, [&] {
      // Off the serving thread: the kernel's removal of the SCSI device
      // waits for commands that this thread still has to answer.
      remover = std::thread(RemoveInOrder, removals, std::ref(std::cerr));
    });
    std::cerr << "tcmu_drive: serving " << device << " on " << uio.Node() << '\n';
    while (!stopping) {
      uio.Wait(100);
      if (handler.Serve(ring)) uio.Notify();
      handler.Tick();
    }
  } catch (const std::exception& e) {
    std::cerr << "tcmu_drive: " << e.what() << '\n';
    code = 1;
  }
  if (remover.joinable()) remover.join();
  return code;
}
