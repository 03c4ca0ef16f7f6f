#include "certificates/cert_sel_dlg.h"

#include <algorithm>
#include <cstring>

#include "platform/module_instance.h"
#include "resources/resource_ids.h"

CCertifySelDlg::CCertifySelDlg(const CandidateNames* names) : m_pNames(names) {
  std::memset(m_szChosen, 0, sizeof m_szChosen);
}

INT_PTR CCertifySelDlg::DoModal(HWND owner) {
  return DialogBoxParamW(ZmrModuleInstance(), MAKEINTRESOURCEW(IDD_CERT_SELECT), owner,
                         &CCertifySelDlg::StartDialogProc, reinterpret_cast<LPARAM>(this));
}

// The dialog manager knows only a procedure: the object travels in WM_INITDIALOG's lParam and is
// kept in the dialog's user word for every later message.
INT_PTR CALLBACK CCertifySelDlg::StartDialogProc(HWND dialog, UINT message, WPARAM wParam,
                                                 LPARAM lParam) {
  CCertifySelDlg* self;
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<CCertifySelDlg*>(lParam);
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    if (self != nullptr) self->m_hWnd = dialog;
  } else {
    self = reinterpret_cast<CCertifySelDlg*>(GetWindowLongPtrW(dialog, DWLP_USER));
  }
  if (self == nullptr) return FALSE;
  LRESULT result = 0;
  if (!self->ProcessWindowMessage(dialog, message, wParam, lParam, result)) return FALSE;
  // WM_INITDIALOG answers with its own value (TRUE: default focus); other messages through
  // DWLP_MSGRESULT.
  if (message == WM_INITDIALOG) return static_cast<INT_PTR>(result);
  SetWindowLongPtrW(dialog, DWLP_MSGRESULT, result);
  return TRUE;
}

BOOL CCertifySelDlg::ProcessWindowMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM,
                                          LRESULT& result) {
  m_hWnd = dialog;
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog();
      result = TRUE;
      return TRUE;
    case WM_COMMAND:
      // Any notification of the OK button (a click, or Enter as the default button) confirms;
      // Cancel also stands for Escape and the close box. A double click on a line only selects.
      if (LOWORD(wParam) == IDOK) {
        OnOk();
        result = 0;
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        result = 0;
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

// Over the owner when it is visible and not minimised, else over the work area; then kept
// inside the work area, left and top edges winning when it is larger.
void CCertifySelDlg::CenterInWorkArea() {
  RECT self{};
  RECT area{};
  if (!GetWindowRect(m_hWnd, &self) || !SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) {
    return;
  }
  RECT over = area;
  HWND owner = GetWindow(m_hWnd, GW_OWNER);
  if (owner != nullptr && IsWindowVisible(owner) && !IsIconic(owner)) {
    RECT ownerRect{};
    if (GetWindowRect(owner, &ownerRect)) over = ownerRect;
  }
  const LONG width = self.right - self.left;
  const LONG height = self.bottom - self.top;
  LONG x = (over.left + over.right) / 2 - width / 2;
  LONG y = (over.top + over.bottom) / 2 - height / 2;
  x = std::max(std::min(x, area.right - width), area.left);
  y = std::max(std::min(y, area.bottom - height), area.top);
  SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CCertifySelDlg::OnInitDialog() {
  CenterInWorkArea();
  m_hListBox = GetDlgItem(m_hWnd, IDC_CERT_LIST);
  if (m_pNames != nullptr) {
    for (const WString& name : *m_pNames) {
      SendMessageW(m_hListBox, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    }
  }
  // A fresh object has no chosen text yet, and an empty text names no line: line 0 is selected.
  LRESULT line = LB_ERR;
  if (m_szChosen[0] != 0) {
    line = SendMessageW(m_hListBox, LB_FINDSTRING, 0, reinterpret_cast<LPARAM>(m_szChosen));
  }
  SendMessageW(m_hListBox, LB_SETCURSEL, line == LB_ERR ? 0 : static_cast<WPARAM>(line), 0);
}

void CCertifySelDlg::OnOk() {
  LRESULT line = SendMessageW(m_hListBox, LB_GETCURSEL, 0, 0);
  if (line == LB_ERR) line = 0;
  m_nSelected = static_cast<int>(line);
  std::memset(m_szChosen, 0, sizeof m_szChosen);
  // LB_GETTEXT takes no size: a line that does not fit is fetched whole and cut to a leading
  // part, never in the middle of a surrogate pair.
  const LRESULT length = SendMessageW(m_hListBox, LB_GETTEXTLEN, static_cast<WPARAM>(line), 0);
  constexpr LRESULT kUnits = sizeof m_szChosen / sizeof m_szChosen[0];
  if (length >= 0 && length < kUnits) {
    SendMessageW(m_hListBox, LB_GETTEXT, static_cast<WPARAM>(line),
                 reinterpret_cast<LPARAM>(m_szChosen));
  } else if (length >= kUnits) {
    WString whole(static_cast<std::size_t>(length) + 1, 0);
    const LRESULT got = SendMessageW(m_hListBox, LB_GETTEXT, static_cast<WPARAM>(line),
                                     reinterpret_cast<LPARAM>(whole.data()));
    if (got >= 0) {
      std::size_t keep = kUnits - 1;
      if (whole[keep - 1] >= 0xD800 && whole[keep - 1] <= 0xDBFF) --keep;
      std::memcpy(m_szChosen, whole.data(), keep * sizeof(WCHAR));
    }
  }
  EndDialog(m_hWnd, IDOK);
}
