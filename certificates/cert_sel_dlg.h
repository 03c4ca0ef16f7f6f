// The certificate selection dialog: one line per candidate common name, in scan order; OK hands
// back the chosen line's index and text.
#pragma once

#include <vector>

#include "platform/win.h"

// The candidates' common names, in scan order; line i of the dialog is candidate i.
using CandidateNames = std::vector<WString>;

class CCertifySelDlg {
 public:
  // Keeps names (not owned; it must outlive the run) and zero-fills m_szChosen.
  explicit CCertifySelDlg(const CandidateNames* names);
  CCertifySelDlg(const CCertifySelDlg&) = delete;
  CCertifySelDlg& operator=(const CCertifySelDlg&) = delete;

  // Shows the dialog of template 201 modally over owner. Returns 1 after OK (m_nSelected and
  // m_szChosen then hold the line), 2 after Cancel, Escape or the close box, and -1 when the
  // dialog cannot be shown.
  INT_PTR DoModal(HWND owner);

  // The message handling: WM_INITDIALOG and the OK and Cancel commands. Returns TRUE for a
  // message it handled, with result the value for the dialog manager.
  BOOL ProcessWindowMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam,
                            LRESULT& result);

  HWND m_hWnd = nullptr;
  HWND m_hListBox = nullptr;  // the list box (id 202), once initialised
  int m_nSelected = 0;        // the chosen line, set on OK
  const CandidateNames* m_pNames;
  WCHAR m_szChosen[64];  // the chosen line's text (a leading part when longer), set on OK

 private:
  static INT_PTR CALLBACK StartDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  void CenterInWorkArea();
  void OnInitDialog();
  void OnOk();
};
