// The kernel32 time functions: GetLocalTime fills the caller's SYSTEMTIME from the system
// clock, broken down in the process's time zone (TZ, as the C library reads it).
#include <time.h>

#include "win_layouts.h"
#include "wincore_heap.h"

// lpSystemTime: a 16-byte SYSTEMTIME block below 4 GiB; a null word is ignored. The function
// answers nothing: its result word is 0, so a caller that reads it sees the same every time.
WIN_EXPORT win_word GetLocalTime(win_word lpSystemTime) {
  WIN_SYSTEMTIME* st = wincore_ptr<WIN_SYSTEMTIME>(lpSystemTime);
  if (!st) return 0;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  time_t seconds = now.tv_sec;
  tm local;
  if (!localtime_r(&seconds, &local)) {
    *st = WIN_SYSTEMTIME{};
    return 0;
  }
  st->wYear = static_cast<uint16_t>(local.tm_year + 1900);
  st->wMonth = static_cast<uint16_t>(local.tm_mon + 1);
  st->wDayOfWeek = static_cast<uint16_t>(local.tm_wday);  // 0 is Sunday, as tm has it
  st->wDay = static_cast<uint16_t>(local.tm_mday);
  st->wHour = static_cast<uint16_t>(local.tm_hour);
  st->wMinute = static_cast<uint16_t>(local.tm_min);
  // A leap second (tm_sec 60) is shown as the last second of its minute: SYSTEMTIME has none.
  st->wSecond = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  st->wMilliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
  return 0;
}
