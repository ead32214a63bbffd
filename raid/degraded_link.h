// The judgement of the sibling PCIe wrapper's messages: whether a message,
// or a pcie_results.xml, reports a degraded link.
//
// A message reports a degraded link when
// 1. it contains ")" and "/";
// 2. the part after its first ")", up to the next ")" or its end, is not
//    empty and not only white space;
// 3. split at every single space, with the pieces that are empty or only
//    white space dropped, that part has a sixth piece whose first two
//    characters are "01" and whose third and fourth are "04" (a sixth piece
//    shorter than four characters does not match);
// 4. it contains "Link Degraded".
// Comparisons are exact and case-sensitive; white space is ASCII (space,
// tab, line feed, vertical tab, form feed, carriage return). Only spaces
// separate pieces: words joined by a tab are one piece.
#pragma once

#include <string_view>

namespace raid {

bool ReportsDegradedLink(std::string_view message);

// Whether any "Msg" element of the document, at any depth, reports a
// degraded link by its text content (that of nested elements included).
// A text that is not well-formed XML raises PlatformError (Xml), since
// nothing can then be said about the link.
bool ResultsReportDegradedLink(std::string_view resultsXml);

}  // namespace raid
