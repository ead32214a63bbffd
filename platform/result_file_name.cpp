/*
 * Turns a device id into its result file's name and checks ids through the same Piece, so the text
 * checked is the text used.
 */
#include "platform/result_file_name.h"

#include "platform/files.h"

namespace platform {
namespace {

std::u16string Piece(std::u16string_view deviceId) {
  std::u16string piece(deviceId);
  for (char16_t& c : piece)
    if (c == u':') c = u'_';
  return piece;
}

}  // namespace

std::string ResultFileIdProblem(std::u16string_view deviceId) {
  const std::size_t colon = deviceId.find(u':');
  // Testing npos first matters: npos + 1 wraps to 0.
  if (colon != std::u16string_view::npos && deviceId.find(u':', colon + 1) != std::u16string_view::npos)
    return "a second \":\"";
  return FileNamePieceProblem(Piece(deviceId));
}

std::u16string ResultFileNameOf(std::u16string_view deviceId) { return u"disk_results_" + Piece(deviceId) + u".xml"; }

}  // namespace platform
