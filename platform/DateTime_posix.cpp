/*
 * Converts between OLE date-times, calendar fields and Unix seconds on POSIX. Calendar arithmetic
 * counts days from 1970-01-01 with integer era formulas and shifts by the day number of
 * 1899-12-30, so that day 0 is the OLE epoch. Unix times pass through localtime_r and mktime, so
 * the local time zone and daylight saving decide those conversions. Formatting and parsing share
 * one token set and the locale's separators, which are read once and may be overridden by tests.
 */
#include "platform/DateTime.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>

namespace ospry {

namespace {

constexpr std::int64_t kMsPerDayInt = 86400000;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day at the end of a year; January and February belong
  // to the year before.
  y -= m <= 2;
  // The era is a 400-year Gregorian cycle; negative years round down, so year -1 falls in era -1,
  // not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

// Negative, since 1899 precedes 1970; subtracting it turns days since 1970 into OLE day numbers,
// and adding it back reverses that.
const std::int64_t kOleEpochDays = DaysFromCivil(1899, 12, 30);

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Splits a date-time into whole days and milliseconds of the day. Negative
// OLE dates keep a positive time fraction (-1.25 is 29 Dec 1899, 06:00).
void SplitDateTime(TDateTime value, std::int64_t& days, std::int64_t& msOfDay) {
  // Example: 2.5 gives 216000000 ms in all, so days 2 and msOfDay 43200000 (noon).
  if (value >= 0) {
    std::int64_t total = std::llround(value * kMsPerDay);
    days = total / kMsPerDayInt;
    msOfDay = total % kMsPerDayInt;
  } else {
    // trunc moves toward zero, so the day number keeps its sign and the fraction's magnitude is
    // the time of day: -1.25 gives days -1 and 21600000 ms.
    double whole = std::trunc(value);
    days = static_cast<std::int64_t>(whole);
    msOfDay = std::llround(std::fabs(value - whole) * kMsPerDay);
    if (msOfDay >= kMsPerDayInt) {
      msOfDay -= kMsPerDayInt;
      days -= 1;
    }
  }
}

// Example: "%d.%m.%Y" gives '.', "%H:%M:%S" gives ':'; a format made only of specifiers and blanks
// gives the fallback.
char SeparatorFrom(const char* format, char fallback) {
  if (format == nullptr) return fallback;
  // Skip conversion specifiers; the first other punctuation is the separator.
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p == '%') {
      if (p[1] == '\0') break;
      ++p;
      // E and O are modifiers, so the letter after them belongs to the same specifier and is
      // skipped too.
      if (*p == 'E' || *p == 'O') {
        if (p[1] == '\0') break;
        ++p;
      }
      continue;
    }
    if (*p != ' ') return *p;
  }
  return fallback;
}

struct TLocaleSeparators {
  char date = '/';
  char time = ':';
  TLocaleSeparators() {
    // The empty name takes LC_TIME from the environment; when that fails the defaults stay.
    locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return;
    date = SeparatorFrom(nl_langinfo_l(D_FMT, loc), '/');
    time = SeparatorFrom(nl_langinfo_l(T_FMT, loc), ':');
    freelocale(loc);
  }
};

// 0 means no override, which is why OverrideSeparators(0, 0) returns to the locale's separators.
std::atomic<char> gDateOverride{0};
std::atomic<char> gTimeOverride{0};

const TLocaleSeparators& LocaleSeparators() {
  static const TLocaleSeparators separators;
  return separators;
}

void AppendNumber(std::string& out, int value, int width) {
  char buffer[16];
  // Zero-padded to width but never cut: year 12345 with width 4 writes "12345".
  std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
  out += buffer;
}

}  // namespace

bool TryEncodeDateTime(const TCalendarTime& c, TDateTime& out) {
  // The month test comes before DaysInMonth in this chain, so its table is never indexed out of
  // range.
  if (c.year < 1 || c.year > 9999 || c.month < 1 || c.month > 12 || c.day < 1 ||
      c.day > DaysInMonth(c.year, c.month) || c.hour < 0 || c.hour > 23 || c.minute < 0 ||
      c.minute > 59 || c.second < 0 || c.second > 59 || c.millisecond < 0 || c.millisecond > 999)
    return false;
  std::int64_t days = DaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day)) - kOleEpochDays;
  double fraction = (((c.hour * 60.0 + c.minute) * 60.0 + c.second) * 1000.0 + c.millisecond) / kMsPerDay;
  // Negative day numbers subtract the fraction so the time of day stays positive: 29 Dec 1899
  // 06:00 is days -1 with fraction 0.25, stored as -1.25, which SplitDateTime reads back the same
  // way.
  out = days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
  return true;
}

TDateTime EncodeDateTime(const TCalendarTime& calendar) {
  TDateTime out = 0;
  TryEncodeDateTime(calendar, out);
  return out;
}

TCalendarTime DecodeDateTime(TDateTime value) {
  TCalendarTime c;
  // Non-finite or far-off values return the default fields, 30 Dec 1899 00:00.
  if (!std::isfinite(value) || std::fabs(value) > 3.0e6) return c;
  std::int64_t days = 0, ms = 0;
  SplitDateTime(value, days, ms);
  CivilFromDays(days + kOleEpochDays, c.year, c.month, c.day);
  // Example: 45296789 ms of the day decodes as 12:34:56.789.
  c.hour = static_cast<int>(ms / 3600000);
  c.minute = static_cast<int>(ms / 60000 % 60);
  c.second = static_cast<int>(ms / 1000 % 60);
  c.millisecond = static_cast<int>(ms % 1000);
  return c;
}

TDateTime UnixToDateTime(double unixSeconds) {
  if (!std::isfinite(unixSeconds)) return kNoTime;
  // Whole milliseconds first: splitting off the fraction of a large seconds
  // value and truncating it loses a millisecond to rounding noise.
  std::int64_t totalMs = std::llround(unixSeconds * 1000.0);
  std::int64_t seconds = totalMs / 1000, ms = totalMs % 1000;
  // Division truncates toward zero, so -0.5 s (totalMs -500) first gives seconds 0 and ms -500;
  // this borrows a second to give -1 and 500.
  if (ms < 0) {
    ms += 1000;
    seconds -= 1;
  }
  time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return kNoTime;
  TCalendarTime c;
  c.year = local.tm_year + 1900;
  c.month = local.tm_mon + 1;
  c.day = local.tm_mday;
  c.hour = local.tm_hour;
  c.minute = local.tm_min;
  // A leap second (tm_sec 60) is clamped to 59, since TryEncodeDateTime accepts 0 to 59 only.
  c.second = local.tm_sec > 59 ? 59 : local.tm_sec;
  c.millisecond = static_cast<int>(ms);
  TDateTime out = kNoTime;
  // Years outside 1 to 9999 also end as kNoTime here.
  return TryEncodeDateTime(c, out) ? out : kNoTime;
}

namespace {
// The calendar fields of c as a local time whose daylight saving mktime
// decides.
struct tm LocalTm(const TCalendarTime& c) {
  struct tm local {};
  local.tm_year = c.year - 1900;
  local.tm_mon = c.month - 1;
  local.tm_mday = c.day;
  local.tm_hour = c.hour;
  local.tm_min = c.minute;
  local.tm_sec = c.second;
  local.tm_isdst = -1;
  return local;
}
}  // namespace

double DateTimeToUnix(TDateTime value) {
  TCalendarTime c = DecodeDateTime(value);
  struct tm local = LocalTm(c);
  // mktime returns whole seconds for the local fields; the milliseconds are added back, so .250
  // adds 0.25.
  return static_cast<double>(mktime(&local)) + c.millisecond / 1000.0;
}

TDateTime NowDateTime() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  // tv_nsec is cut to whole milliseconds before dividing, so 123999999 ns counts as 0.123 s.
  return UnixToDateTime(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec / 1000000) / 1000.0);
}

// trunc goes toward zero, so -1.25 gives -1, which under the negative encoding is 29 Dec 1899
// 00:00, the day of that value.
TDateTime DateOf(TDateTime value) { return std::trunc(value); }

TDateTime FileModifiedDateTime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return kNoTime;
  return UnixToDateTime(static_cast<double>(st.st_mtim.tv_sec) + (st.st_mtim.tv_nsec / 1000000) / 1000.0);
}

std::int64_t MillisecondsBetween(TDateTime a, TDateTime b) {
  // Two date-times a whole number of milliseconds apart are stored with a
  // rounding error of up to half a unit in the last place each, so their
  // difference can fall just short of the whole number (999.9999 ms for one
  // second). Truncation forgives exactly that representation error and no
  // more.
  double ms = std::fabs(a - b) * kMsPerDay;
  // The allowance grows with the size of both values: near 46000 days each it is about 0.002 ms.
  double representationError = (std::fabs(a) + std::fabs(b)) * DBL_EPSILON * kMsPerDay;
  const double total = ms + representationError;
  // Times further apart than 2^60 ms, or no numbers at all (a damaged file's
  // stamps), give 2^60: far enough to mean "never", with room left for a
  // caller's sums and doublings. Written so that a NaN fails the test too:
  // converting it, or anything past the integer range, would be undefined.
  constexpr std::int64_t kFarMilliseconds = std::int64_t{1} << 60;
  if (!(total < static_cast<double>(kFarMilliseconds))) return kFarMilliseconds;
  return static_cast<std::int64_t>(total);
}

char DateSeparator() {
  char c = gDateOverride.load();
  return c != 0 ? c : LocaleSeparators().date;
}

char TimeSeparator() {
  char c = gTimeOverride.load();
  return c != 0 ? c : LocaleSeparators().time;
}

void OverrideSeparators(char date, char time) {
  gDateOverride.store(date);
  gTimeOverride.store(time);
}

std::string FormatDateTime(const std::string& pattern, TDateTime value) {
  TCalendarTime c = DecodeDateTime(value);
  std::string out;
  out.reserve(pattern.size() + 8);
  for (std::size_t i = 0; i < pattern.size();) {
    // compare stops at the pattern's end, so a token longer than the remaining tail simply fails
    // to match.
    auto at = [&](const char* token) { return pattern.compare(i, std::char_traits<char>::length(token), token) == 0; };
    // Longer tokens are tried first and "mm" is always the month (minutes are "nn"); a lone 'y' or
    // "yyy" is copied as text.
    if (at("yyyy")) { AppendNumber(out, c.year, 4); i += 4; }
    else if (at("zzz")) { AppendNumber(out, c.millisecond, 3); i += 3; }
    else if (at("mm")) { AppendNumber(out, c.month, 2); i += 2; }
    else if (at("dd")) { AppendNumber(out, c.day, 2); i += 2; }
    else if (at("hh")) { AppendNumber(out, c.hour, 2); i += 2; }
    else if (at("nn")) { AppendNumber(out, c.minute, 2); i += 2; }
    else if (at("ss")) { AppendNumber(out, c.second, 2); i += 2; }
    else if (pattern[i] == '/') { out += DateSeparator(); ++i; }
    else if (pattern[i] == ':') { out += TimeSeparator(); ++i; }
    else { out += pattern[i]; ++i; }
  }
  return out;
}

bool ParseDateTime(const std::string& pattern, const std::string& text, TDateTime& out) {
  // Fields missing from the pattern keep 30 Dec 1899 00:00, so "hh:nn" on "10:30" gives 0.4375.
  TCalendarTime c;
  c.year = 1899; c.month = 12; c.day = 30;
  std::size_t t = 0;
  // Each field takes exactly width digits: "2026/1/09" against "yyyy/mm/dd" fails at the month, as
  // "1/" is not two digits.
  auto number = [&](int width, int& field) {
    if (t + static_cast<std::size_t>(width) > text.size()) return false;
    int v = 0;
    for (int k = 0; k < width; ++k) {
      char ch = text[t + static_cast<std::size_t>(k)];
      if (ch < '0' || ch > '9') return false;
      v = v * 10 + (ch - '0');
    }
    field = v;
    t += static_cast<std::size_t>(width);
    return true;
  };
  for (std::size_t i = 0; i < pattern.size();) {
    auto at = [&](const char* token) { return pattern.compare(i, std::char_traits<char>::length(token), token) == 0; };
    bool ok = true;
    if (at("yyyy")) { ok = number(4, c.year); i += 4; }
    else if (at("zzz")) { ok = number(3, c.millisecond); i += 3; }
    else if (at("mm")) { ok = number(2, c.month); i += 2; }
    else if (at("dd")) { ok = number(2, c.day); i += 2; }
    else if (at("hh")) { ok = number(2, c.hour); i += 2; }
    else if (at("nn")) { ok = number(2, c.minute); i += 2; }
    else if (at("ss")) { ok = number(2, c.second); i += 2; }
    else {
      char expected = pattern[i] == '/' ? DateSeparator() : pattern[i] == ':' ? TimeSeparator() : pattern[i];
      // Accept the literal pattern character too, so "2026/12/09" parses under
      // any locale.
      ok = t < text.size() && (text[t] == expected || text[t] == pattern[i]);
      ++t;
      ++i;
    }
    if (!ok) return false;
  }
  // Text left over after the pattern, such as trailing blanks, fails the parse.
  if (t != text.size()) return false;
  // Digits that name no real date, such as month 13 or 31 February, fail here.
  return TryEncodeDateTime(c, out);
}

bool ParseCommandLineTime(const std::string& text, TDateTime& out) {
  // Length alone selects the form: 19 for "yyyy-mm-dd hh:nn:ss", 23 with ".zzz" appended.
  if (text.size() != 19 && text.size() != 23) return false;
  const char dateSeparator = text[4];
  // The same separator must appear at both date positions, so "2026-03/14 10:00:00" fails.
  if ((dateSeparator != '/' && dateSeparator != '-') || text[7] != dateSeparator) return false;
  if (text[10] != ' ' && text[10] != 'T') return false;
  if (text[13] != ':' || text[16] != ':') return false;
  if (text.size() == 23 && text[19] != '.') return false;
  TCalendarTime c;
  // Field f is read from starts[f] with widths[f] digits; the millisecond field is read only in
  // the 23-character form.
  const int widths[] = {4, 2, 2, 2, 2, 2, 3};
  const std::size_t starts[] = {0, 5, 8, 11, 14, 17, 20};
  int* fields[] = {&c.year, &c.month, &c.day, &c.hour, &c.minute, &c.second, &c.millisecond};
  const int count = text.size() == 23 ? 7 : 6;
  for (int f = 0; f < count; ++f) {
    int value = 0;
    for (int k = 0; k < widths[f]; ++k) {
      const char ch = text[starts[f] + static_cast<std::size_t>(k)];
      if (ch < '0' || ch > '9') return false;
      value = value * 10 + (ch - '0');
    }
    *fields[f] = value;
  }
  return TryEncodeDateTime(c, out);
}

std::string FormatIsoLocal(TDateTime value) {
  // An exact comparison with kNoTime; any other value, negative or not, is formatted.
  if (value == kNoTime) return {};
  const TCalendarTime c = DecodeDateTime(value);
  struct tm local = LocalTm(c);
  long offset = 0;
  // mktime fills tm_gmtoff for the zone in effect at that local time; when it fails the offset
  // stays 0 and "+00:00" is written.
  if (mktime(&local) != static_cast<time_t>(-1)) offset = local.tm_gmtoff;
  const char sign = offset < 0 ? '-' : '+';
  // Example: an offset of -16200 seconds gives magnitude 16200, written "-04:30" because
  // 16200/3600 is 4 and 16200/60%60 is 30.
  const long magnitude = offset < 0 ? -offset : offset;
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", c.year, c.month, c.day, c.hour,
                c.minute, c.second, c.millisecond, sign, magnitude / 3600, magnitude / 60 % 60);
  return text;
}

}  // namespace ospry
