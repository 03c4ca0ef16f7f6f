// Shows the certificate selection dialog (template 201 linked into this program) with the lines
// of a UTF-8 file, one candidate name per line, and prints how it ended:
//
//   zmr_wine_show_dialog LINES.txt   ->  "result: 1", "index: K", "text: NAME"  (after OK)
//                                        "result: 2"                            (after Cancel)
// The Wine stage drives the dialog from a second process (zmr_wine_dialog).
#include <fstream>
#include <string>

#include "certificates/cert_sel_dlg.h"
#include "tests/wine/wine_tool.h"

int main(int argc, char** argv) {
  if (argc != 2) return Fail("usage: zmr_wine_show_dialog LINES.txt");
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return Fail("cannot read %s", argv[1]);
  CandidateNames names;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) names.push_back(FromUtf8(line));
  }
  CCertifySelDlg dialog(&names);
  const INT_PTR result = dialog.DoModal(GetActiveWindow());
  PrintUtf8("result: " + std::to_string(result) + "\n");
  if (result == IDOK) {
    PrintUtf8("index: " + std::to_string(dialog.m_nSelected) + "\n");
    PrintUtf8("text: " + ToUtf8(dialog.m_szChosen) + "\n");
  }
  return 0;
}
