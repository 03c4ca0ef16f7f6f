// The recording device context. Contexts and regions are kept in process-wide tables guarded by
// one mutex; a handle is the address of its table entry.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/host/base/fault.h"
#include "platform/host/base/utf.h"
#include "platform/win.h"

namespace {

// Records drawing calls instead of painting, so that a caller can read back what was asked of a
// context. Each public call takes the one mutex, looks its handle up and either fails or works on
// the entry it found. Drawing and state-setting calls append a record to their context, while the
// getters leave no trace. Regions live in a table of their own and meet contexts only in
// SelectClipRgn and GetClipRgn, which copy rectangles between the two.
struct Dc {
  std::vector<ZmrGdiRecord> records;
  // No value means unclipped, which differs from a stored rectangle of zero area.
  std::optional<RECT> clip;
  UINT align = TA_LEFT | TA_TOP;
};
struct Region {
  RECT rect;
};

// Kept for the life of the process, so that drawing during static destruction still works.
struct Tables {
  std::mutex mutex;
  std::map<HDC, std::unique_ptr<Dc>> dcs;
  std::map<HRGN, std::unique_ptr<Region>> regions;
};
Tables& TheTables() {
  static Tables* tables = new Tables;
  return *tables;
}

// The caller must already hold the mutex, and the pointer is good only while it does, since
// DeleteDC frees the entry. The mutex is not recursive, so code holding it must use these finders
// and not the public calls.
Dc* FindDc(HDC hdc) {
  auto it = TheTables().dcs.find(hdc);
  return it == TheTables().dcs.end() ? nullptr : it->second.get();
}
Region* FindRegion(HRGN rgn) {
  auto it = TheTables().regions.find(rgn);
  return it == TheTables().regions.end() ? nullptr : it->second.get();
}

}  // namespace

HDC CreateCompatibleDC(HDC) {
  std::lock_guard<std::mutex> guard(TheTables().mutex);
  auto dc = std::make_unique<Dc>();
  // Taken before the move below, which leaves dc null.
  HDC handle = reinterpret_cast<HDC>(dc.get());
  TheTables().dcs[handle] = std::move(dc);
  return handle;
}

BOOL DeleteDC(HDC hdc) {
  std::lock_guard<std::mutex> guard(TheTables().mutex);
  return TheTables().dcs.erase(hdc) != 0 ? TRUE : FALSE;
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  // A firing fault makes the call fail before a region exists, so nothing needs undoing.
  if (ZmrFaultFires("CreateRectRgn", nullptr)) return nullptr;
  std::lock_guard<std::mutex> guard(TheTables().mutex);
  // With corners (30, 5) and (10, 20) the stored rectangle is {10, 5, 30, 20}.
  auto region = std::make_unique<Region>();
  // Windows normalises the corners of a region's rectangle.
  region->rect = {std::min(left, right), std::min(top, bottom), std::max(left, right),
                  std::max(top, bottom)};
  HRGN handle = reinterpret_cast<HRGN>(region.get());
  TheTables().regions[handle] = std::move(region);
  return handle;
}

// Looks only among the regions: a context's handle gives FALSE here and has to go to DeleteDC.
BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard<std::mutex> guard(TheTables().mutex);
  return TheTables().regions.erase(object) != 0 ? TRUE : FALSE;
}

int SelectClipRgn(HDC hdc, HRGN region) {
  std::lock_guard<std::mutex> guard(TheTables().mutex);
  Dc* dc = FindDc(hdc);
  if (dc == nullptr) return RGN_ERROR;
  if (region == nullptr) {
    // Removing the clip is recorded with no arguments, which tells it apart from selecting a
    // region, recorded with four.
    dc->records.push_back({"SelectClipRgn", {}, u""});
    dc->clip.reset();
    return SIMPLEREGION;  // the whole surface
  }
  Region* r = FindRegion(region);
  // An unknown region leaves both the record and the current clip as they were.
  if (r == nullptr) return RGN_ERROR;
  dc->records.push_back(
      {"SelectClipRgn", {r->rect.left, r->rect.top, r->rect.right, r->rect.bottom}, u""});
  dc->clip = r->rect;  // the context keeps a copy: the region may be deleted afterwards
  // Equality is enough because CreateRectRgn ordered the corners. {10, 5, 10, 20} has no width and
  // gives NULLREGION, yet it is still stored as the clip, so GetClipRgn then returns 1.
  const bool empty = r->rect.left == r->rect.right || r->rect.top == r->rect.bottom;
  return empty ? NULLREGION : SIMPLEREGION;
}

int GetClipRgn(HDC hdc, HRGN region) {
  std::lock_guard<std::mutex> guard(TheTables().mutex);
  Dc* dc = FindDc(hdc);
  Region* r = FindRegion(region);
  // Both handles are checked first, so a bad region gives -1 even when the context has no clip; on
  // 0 the region keeps its old rectangle.
  if (dc == nullptr || r == nullptr) return -1;
  if (!dc->clip) return 0;
  r->rect = *dc->clip;
  return 1;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  std::lock_guard<std::mutex> guard(TheTables().mutex);
  Dc* dc = FindDc(hdc);
  if (dc == nullptr) return FALSE;
  dc->records.push_back({"Rectangle", {left, top, right, bottom}, u""});
  return TRUE;
}

UINT SetTextAlign(HDC hdc, UINT align) {
  std::lock_guard<std::mutex> guard(TheTables().mutex);
  Dc* dc = FindDc(hdc);
  if (dc == nullptr) return GDI_ERROR;
  dc->records.push_back({"SetTextAlign", {static_cast<LONG>(align)}, u""});
  // Read before the overwrite, so a caller can restore it later; the first call on a new context
  // returns the TA_LEFT | TA_TOP default.
  const UINT previous = dc->align;
  dc->align = align;
  return previous;
}

UINT GetTextAlign(HDC hdc) {
  std::lock_guard<std::mutex> guard(TheTables().mutex);
  Dc* dc = FindDc(hdc);
  return dc == nullptr ? GDI_ERROR : dc->align;
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int count) {
  std::lock_guard<std::mutex> guard(TheTables().mutex);
  Dc* dc = FindDc(hdc);
  // Null text is accepted only with a count of 0. The count alone sets the length, so the text
  // needs no terminator.
  if (dc == nullptr || count < 0 || (text == nullptr && count != 0)) return FALSE;
  dc->records.push_back({"TextOutW", {x, y, count}, std::u16string(text, count)});
  return TRUE;
}

// Returns a copy, which stays usable after DeleteDC has dropped the context and its records.
std::vector<ZmrGdiRecord> ZmrGdiRecords(HDC hdc) {
  std::lock_guard<std::mutex> guard(TheTables().mutex);
  Dc* dc = FindDc(hdc);
  return dc == nullptr ? std::vector<ZmrGdiRecord>{} : dc->records;
}

bool ZmrGdiRegionRect(HRGN region, RECT* rect) {
  std::lock_guard<std::mutex> guard(TheTables().mutex);
  Region* r = FindRegion(region);
  if (r == nullptr || rect == nullptr) return false;
  *rect = r->rect;
  return true;
}
