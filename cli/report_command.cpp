// storagediag report --html FILE: every drive in one HTML page.
#include <ctime>

#include "cli/cli_commands.h"
#include "cli/exit_codes.h"
#include "cli/failure_causes.h"
#include "cli/html_report.h"
#include "cli/monitoring_commands.h"
#include "cli/run_control.h"
#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/utf.h"
#include "wrapper/diag_wrapper.h"

namespace storagediag_cli {

// Surveys the drives, builds the whole page in memory and only then writes the file, so a failure
// while surveying or building leaves an earlier report untouched. options.htmlFile must hold a
// path. The wrapper is declared before control, whose cancel function refers to it, and so
// outlives the handlers that may call it.
int ReportCommand(const Options& options, CliOutput& output) {
  const MonitoringFolder folder(options);
  StorageDiag::DiagWrapper wrapper;
  RunControl control(output, [&wrapper] { wrapper.SetCancelFlag(true); });
  const std::vector<DriveMetrics> drives = SurveyDrives(options, output, control, wrapper);
  // A Ctrl-C taken during the survey may only have set a flag; it ends the command here, before
  // the file is replaced.
  control.ThrowIfInterrupted();
  const std::string html = HtmlReport(drives, static_cast<std::int64_t>(std::time(nullptr)));
  try {
    platform::ReplaceFileAtomically(*options.htmlFile, html);
  } catch (const platform::PlatformError& error) {
    throw CommandError{kExitNotWritable, "the report cannot be written: " + error.message()};
  }
  if (options.json)
    WriteJson(output, {{"command", "report"}, {"drives", drives.size()}, {"file", platform::ToUtf8(*options.htmlFile)},
                       {"bytes", html.size()}, {"exitCode", kExitPassed}});
  else
    output.Out("Report of " + std::to_string(drives.size()) + " drive(s) written to " +
               platform::ToUtf8(*options.htmlFile) + "\n");
  return kExitPassed;
}

}  // namespace storagediag_cli
