// Finding a progress value in one piece of the engine's output.
//
// The engine writes its progress as "<percent>" value "</percent>". A piece
// is whatever one read of its output pipe delivered, at most 4096 bytes, and
// may hold any bytes. The monitor must answer exactly as
// std::regex_search(piece, ".*<percent>(.*)</percent>") does (ECMAScript,
// default flags), but std::regex backtracks recursively: a 4096-byte piece
// without a line break costs it a third of a second, nearly a minute when
// the line is full of opening tags, and about 2 MB of stack. These functions
// give the same answers in linear time, without recursion and without
// allocating.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace Diagnostic {

// The text the regular expression above captures in its group, or nothing
// when it does not match. The rule it follows:
//
// - Lines end at LF or CR (the only bytes '.' does not match); a match never
//   spans a line end, so the lines are looked at one by one, in order, and
//   the first line that holds a "<percent>" with a "</percent>" somewhere
//   after it on the same line gives the answer.
// - On that line the closing tag is the line's last "</percent>", and the
//   opening tag the last "<percent>" that ends at or before it: both stars
//   are greedy, so each takes as much of the line as still lets a match
//   follow.
// - The capture is the text between those two tags. It may be empty and may
//   itself hold tags: "<percent>1</percent><percent>2</percent>" gives "2",
//   "<percent>1</percent>x</percent>" gives "1</percent>x".
//
// The result views the piece.
//
// It searches 16 bytes at a time (compiler vector extensions and builtins)
// for the few bytes that decide, so that most pieces cost one vector pass;
// a piece whose first opening tag has its closing tag only on a later line
// costs one more pass, which follows tags and line ends line by line.
std::optional<std::string_view> FindProgressCapture(std::string_view piece);

// The same answers from a forward scan of each line, byte by byte: the
// reference the vector search is checked against, and the one to read.
std::optional<std::string_view> FindProgressCapturePlain(std::string_view piece);

// The captured text as a 32-bit signed decimal number, read as strtol
// reads it: leading white space (space, tab, LF, VT, FF, CR) skipped, one
// optional '+' or '-', then digits up to the first byte that is not one.
// Nothing when there is no digit, or when the value lies outside the 32-bit
// signed range.
std::optional<std::int32_t> ReadProgressValue(std::string_view capture);

}  // namespace Diagnostic
