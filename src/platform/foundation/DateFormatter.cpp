/*
 * Formats and parses dates by patterns of field letters (y, M, d, H, m, s, S, Z, X, z and others),
 * computing civil dates from day counts itself and asking the C library only for the system zone's
 * offsets. The constructor splits the pattern into letter runs and literal text. When every field
 * has a fixed width, it also prepares a template that write() fills with digits in place; other
 * patterns go through the general field loop. date() reads the fields in pattern order and checks
 * ranges. It then turns the local time into an instant by a parsed offset or by the formatter's
 * zone.
 */
#include "platform/foundation/DateFormatter.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <mutex>

#include "platform/foundation/Numbers.h"
#include "platform/foundation/Strings.h"

namespace platform {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kWeekdayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                         "Thursday", "Friday", "Saturday"};
// Two-digit years read as 1950 to 2049.
constexpr int kTwoDigitYearPivot = 50;

// Rounds toward negative infinity, unlike C++ division: floorDiv(-1, 86400) is -1, so one second
// before 1970 falls on day -1 at 23:59:59.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February are moved into the previous year, so each computed year runs March to
    // February and its leap day comes last.
    y -= m <= 2;
    // An era is a 400-year cycle of 146097 days; floor division keeps yoe within 0 to 399 even for
    // years before 0.
    const std::int64_t era = floorDiv(y, 400);
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year: months 3 to 12 become 0 to 9 and 1 to 2 become 10 to 11, and
    // (153 * mp + 2) / 5 is each month's first day. For example, March 1 is 0 and January 1 is
    // 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The constant makes daysFromCivil(1970, 1, 1) zero.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

// Inverse of daysFromCivil: civilFromDays(0) is 1970-01-01 and civilFromDays(-1) is 1969-12-31.
Civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Year within the era, with the 365-day division corrected for the leap days of each 4-, 100-
    // and 400-year span (1460, 36524 and 146096 days).
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next calendar year in this March-based count.
    return {y + (m <= 2), m, d};
}

bool isLeap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
unsigned daysInMonth(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12; date() checks the month before asking.
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

std::mutex& zoneMutex() {
    static std::mutex m;
    return m;
}
// The zone set with TimeZone::setCurrent, shared by all threads and touched only under zoneMutex.
std::optional<TimeZone>& zoneOverride() {
    static std::optional<TimeZone> z;
    return z;
}

// Appends `value` in decimal with at least `width` digits (zeros in front), after a minus
// sign when it is negative. Written in place: dates are formatted once per row of long lists.
void appendPadded(std::string& out, std::int64_t value, int width) {
    // The magnitude is taken as unsigned, so negating the most negative int64 does not overflow.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    if (value < 0)
        out += '-';
    // The width counts digits only, so a value of -5 at width 2 writes "-05".
    if (end - digits < width)
        out.append(static_cast<std::size_t>(width - (end - digits)), '0');
    out.append(digits, end);
}

std::string pad(std::int64_t value, int width) {
    std::string out;
    appendPadded(out, value, width);
    return out;
}

// "+0530", "+05:30", "GMT+05:30" and the like; "Z" for zero where the style allows it.
void appendOffset(std::string& out, int offset, bool colon, bool gmtPrefix, bool zForZero) {
    if (offset == 0 && zForZero) {
        out += 'Z';
        return;
    }
    char sign = offset < 0 ? '-' : '+';
    // Only hours and minutes are written; leftover seconds are dropped. An offset of -19800 with
    // colon and prefix writes "GMT-05:30".
    int a = offset < 0 ? -offset : offset;
    if (gmtPrefix)
        out += "GMT";
    out += sign;
    appendPadded(out, a / 3600, 2);
    if (colon)
        out += ':';
    appendPadded(out, (a / 60) % 60, 2);
}


// Fields read and written as digits; date() uses this to find abutting numbers. M and L with three
// or more letters are month names, so they are not numbers.
bool isNumericField(char letter, int count) {
    switch (letter) {
    case 'y':
    case 'Y':
    case 'd':
    case 'D':
    case 'H':
    case 'k':
    case 'h':
    case 'K':
    case 'm':
    case 's':
    case 'S':
        return true;
    case 'M':
    case 'L':
        return count <= 2;
    default:
        return false;
    }
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A parse position over the text being read.
struct Reader {
    std::string_view text;
    std::size_t pos = 0;

    bool atEnd() const { return pos >= text.size(); }
    // Answers NUL at the end, which matches no digit, space, sign or letter the readers look for.
    char peek() const { return atEnd() ? '\0' : text[pos]; }

    // Up to `maxDigits` digits (at least one); nullopt when none.
    std::optional<std::int64_t> number(int maxDigits) {
        std::int64_t v = 0;
        int n = 0;
        // At most 18 digits, so v * 10 + digit stays within int64.
        while (!atEnd() && isDigit(text[pos]) && n < maxDigits && n < 18) {
            v = v * 10 + (text[pos] - '0');
            ++pos;
            ++n;
        }
        if (n == 0)
            return std::nullopt;
        return v;
    }

    // Index of the name in `names` that the text starts with, in full or as its first three
    // letters (case-insensitive), preferring the full name.
    std::optional<int> name(const char* const* names, int count) {
        // Full names are tried first, so "March" is consumed whole rather than leaving "ch" after
        // "Mar".
        for (int full = 1; full >= 0; --full) {
            for (int i = 0; i < count; ++i) {
                std::string_view candidate(names[i]);
                if (!full)
                    candidate = candidate.substr(0, 3);
                if (text.size() - pos >= candidate.size() &&
                    equalsIgnoringCase(text.substr(pos, candidate.size()), candidate)) {
                    pos += candidate.size();
                    return i;
                }
            }
        }
        return std::nullopt;
    }

    // A zone: "Z", "GMT", "UTC", "UT", each optionally followed by an offset, or a bare offset
    // "+hh", "+hhmm", "+hh:mm". Answers the offset in seconds east of Greenwich.
    std::optional<int> zone() {
        // A Z followed by a letter is not taken as zero; reading goes on from the Z as if no
        // shortcut applied.
        if (peek() == 'Z' || peek() == 'z') {
            std::size_t save = pos;
            ++pos;
            if (!isAlpha(peek()))
                return 0;
            pos = save;
        }
        bool named = false;
        // UTC is tried before UT, so "UTC" is not read as "UT" followed by a stray C.
        for (std::string_view prefix : {"GMT", "UTC", "UT"}) {
            if (text.size() - pos >= prefix.size() &&
                equalsIgnoringCase(text.substr(pos, prefix.size()), prefix)) {
                pos += prefix.size();
                named = true;
                break;
            }
        }
        // A name alone means offset zero; with neither name nor sign there is no zone.
        if (peek() != '+' && peek() != '-') {
            if (named)
                return 0;
            return std::nullopt;
        }
        int sign = peek() == '-' ? -1 : 1;
        ++pos;
        std::size_t start = pos;
        auto digits = number(4);
        if (!digits)
            return std::nullopt;
        std::size_t count = pos - start;
        std::int64_t hours = 0, minutes = 0;
        // One or two digits are hours, optionally followed by ":mm" with exactly two digits. Four
        // digits are hhmm, and three are refused. For example, "+0530" gives 19800 and "-8" gives
        // -28800.
        if (count <= 2) {
            hours = *digits;
            if (peek() == ':') {
                ++pos;
                std::size_t ms = pos;
                auto m = number(2);
                if (!m || pos - ms != 2)
                    return std::nullopt;
                minutes = *m;
            }
        } else if (count == 4) {
            hours = *digits / 100;
            minutes = *digits % 100;
        } else {
            return std::nullopt;
        }
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        return sign * static_cast<int>(hours * 3600 + minutes * 60);
    }
};

} // namespace

TimeZone TimeZone::current() {
    std::lock_guard lock(zoneMutex());
    // The zone set with setCurrent wins; otherwise the system zone is answered.
    return zoneOverride().value_or(TimeZone::system());
}

void TimeZone::setCurrent(std::optional<TimeZone> zone) {
    std::lock_guard lock(zoneMutex());
    zoneOverride() = zone;
}

int TimeZone::secondsFromGMT(Date date) const {
    if (kind_ == Kind::Fixed)
        return offset_;
    // The instant is floored and saturated to time_t before localtime_r. If that call fails, the
    // offset is zero.
    std::time_t t = saturatingCast<std::time_t>(std::floor(date.secondsSince1970));
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return 0;
    return static_cast<int>(tm.tm_gmtoff);
}

std::string TimeZone::abbreviation(Date date) const {
    if (kind_ == Kind::System) {
        std::time_t t = saturatingCast<std::time_t>(std::floor(date.secondsSince1970));
        std::tm tm{};
        // The C library's abbreviation is used only when it starts with a letter; anything else
        // falls through to the GMT form below.
        if (localtime_r(&t, &tm) && tm.tm_zone && *tm.tm_zone && isAlpha(tm.tm_zone[0]))
            return tm.tm_zone;
    }
    int offset = secondsFromGMT(date);
    // The fallback writes hours unpadded and minutes only when non-zero: 19800 gives "GMT+5:30",
    // and -3600 gives "GMT-1".
    if (offset == 0)
        return "GMT";
    int a = offset < 0 ? -offset : offset;
    std::string out = offset < 0 ? "GMT-" : "GMT+";
    out += std::to_string(a / 3600);
    if ((a / 60) % 60)
        out += ":" + pad((a / 60) % 60, 2);
    return out;
}

// local is seconds since 1970 as if the wall clock read UTC. For the system zone, mktime finds the
// instant that shows that wall-clock time.
double TimeZone::instantFromLocal(double local) const {
    if (kind_ == Kind::Fixed)
        return local - offset_;
    double whole = std::floor(local);
    auto secs = saturatingCast<std::int64_t>(whole);
    std::int64_t days = floorDiv(secs, kSecondsPerDay);
    std::int64_t secOfDay = secs - days * kSecondsPerDay;
    Civil c = civilFromDays(days);
    std::tm tm{};
    tm.tm_year = static_cast<int>(c.year - 1900);
    tm.tm_mon = static_cast<int>(c.month) - 1;
    tm.tm_mday = static_cast<int>(c.day);
    tm.tm_hour = static_cast<int>(secOfDay / 3600);
    tm.tm_min = static_cast<int>((secOfDay / 60) % 60);
    tm.tm_sec = static_cast<int>(secOfDay % 60);
    // -1 lets mktime decide whether daylight saving applies at that wall-clock time.
    tm.tm_isdst = -1;
    std::time_t t = mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return local; // outside the system's range: read as UTC
    // The sub-second part, dropped for mktime, is added back.
    return static_cast<double>(t) + (local - whole);
}

// Each run of one repeated ASCII letter becomes a field with its count, and everything else,
// quoted or not, becomes literal text. For example, "yyyy-MM-dd" gives y (count 4), "-", M (count
// 2), "-", d (count 2).
DateFormatter::DateFormatter(std::string_view pattern, TimeZone zone) : pattern_(pattern), zone_(zone) {
    std::size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c == '\'') {
            // Quoted literal; '' is a single quote, inside or outside quotes.
            std::string text;
            // A quoted section runs to the next lone quote, or to the end of the pattern when none
            // follows; a doubled quote inside it is one quote.
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                text = "'";
                i += 2;
            } else {
                ++i;
                while (i < pattern.size()) {
                    if (pattern[i] == '\'') {
                        if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                            text += '\'';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    text += pattern[i++];
                }
            }
            // Adjacent literals merge into one text field, which keeps parsing and the fixed
            // layout working on single runs.
            if (!fields_.empty() && fields_.back().letter == 0)
                fields_.back().text += text;
            else
                fields_.push_back(Field{0, 0, text});
            continue;
        }
        if (isAlpha(c)) {
            std::size_t j = i;
            while (j < pattern.size() && pattern[j] == c)
                ++j;
            fields_.push_back(Field{c, static_cast<int>(j - i), {}});
            i = j;
            continue;
        }
        if (!fields_.empty() && fields_.back().letter == 0)
            fields_.back().text += c;
        else
            fields_.push_back(Field{0, 0, std::string(1, c)});
        ++i;
    }
    prepareFixedLayout();
}

// Builds a template only when every field is yyyy, MM, dd, HH, mm, ss or Z to ZZZ; any other field
// returns early and leaves fixedText_ unset. Each slot records where its zero-filled digits begin:
// "yyyy-MM-dd" gives "0000-00-00" with slots at 0, 5 and 8.
void DateFormatter::prepareFixedLayout() {
    std::string text;
    std::vector<FixedSlot> slots;
    for (const Field& f : fields_) {
        std::size_t width = 0;
        if (f.letter == 0) {
            text += f.text;
            continue;
        }
        if (f.letter == 'y' && f.count == 4)
            width = 4;
        else if ((f.letter == 'M' || f.letter == 'd' || f.letter == 'H' || f.letter == 'm' ||
                  f.letter == 's') &&
                 f.count == 2)
            width = 2;
        else if (f.letter == 'Z' && f.count <= 3)
            width = 5; // sign, hours, minutes
        else
            return;
        slots.push_back(FixedSlot{f.letter, text.size()});
        text.append(width, '0');
    }
    fixedText_ = std::move(text);
    fixedSlots_ = std::move(slots);
}

bool DateFormatter::writeFixed(std::string& out, std::int64_t year, unsigned month, unsigned day, int hour,
                               int minute, int second, int offset) const {
    const int offsetMagnitude = offset < 0 ? -offset : offset;
    constexpr int kMostOffsetHours = 99;
    // Falls back to the general loop unless the year fits four digits (0 to 9999) and the offset's
    // hours fit two, so every slot keeps its template width.
    if (!fixedText_ || year < 0 || year > 9999 || offsetMagnitude / 3600 > kMostOffsetHours)
        return false;
    out.assign(*fixedText_);
    char* text = out.data();
    auto put2 = [](char* at, int value) {
        at[0] = static_cast<char>('0' + value / 10);
        at[1] = static_cast<char>('0' + value % 10);
    };
    for (const FixedSlot& slot : fixedSlots_) {
        char* at = text + slot.at;
        switch (slot.letter) {
        case 'y':
            put2(at, static_cast<int>(year / 100));
            put2(at + 2, static_cast<int>(year % 100));
            break;
        case 'M':
            put2(at, static_cast<int>(month));
            break;
        case 'd':
            put2(at, static_cast<int>(day));
            break;
        case 'H':
            put2(at, hour);
            break;
        case 'm':
            put2(at, minute);
            break;
        case 's':
            put2(at, second);
            break;
        // Z is the only other letter a slot can hold.
        default: // 'Z': as appendOffset writes it for Z to ZZZ
            at[0] = offset < 0 ? '-' : '+';
            put2(at + 1, offsetMagnitude / 3600);
            put2(at + 3, (offsetMagnitude / 60) % 60);
            break;
        }
    }
    return true;
}

std::string DateFormatter::string(Date date) const {
    std::string out;
    write(date, out);
    return out;
}

void DateFormatter::write(Date date, std::string& out) const {
    out.clear();
    double seconds = date.secondsSince1970;
    // A non-finite date writes an empty string.
    if (!std::isfinite(seconds))
        return;
    double whole = std::floor(seconds);
    double fraction = seconds - whole;
    int offset = zone_.secondsFromGMT(date);
    // Local seconds are the instant plus the zone's offset at that instant. They are split with
    // floor division, so times before 1970 keep a time of day from 0 to 86399.
    auto local = static_cast<std::int64_t>(whole) + offset;
    std::int64_t days = floorDiv(local, kSecondsPerDay);
    std::int64_t secOfDay = local - days * kSecondsPerDay;
    Civil c = civilFromDays(days);
    int hour = static_cast<int>(secOfDay / 3600);
    int minute = static_cast<int>((secOfDay / 60) % 60);
    int second = static_cast<int>(secOfDay % 60);
    // A fixed layout skips the weekday and the field loop entirely.
    if (writeFixed(out, c.year, c.month, c.day, hour, minute, second, offset))
        return;
    // 1970-01-01 was a Thursday (weekday 4, counting from Sunday).
    auto weekday = static_cast<int>(((days + 4) % 7 + 7) % 7);

    out.reserve(pattern_.size() + 16);
    for (const Field& f : fields_) {
        switch (f.letter) {
        case 0:
            out += f.text;
            break;
        // Two letters write the last two digits, positive even before year 0, so year -1 writes
        // 99. Other counts pad the full year.
        case 'y':
        case 'Y':
            // A week-based year meant as a calendar year: both write the calendar year.
            if (f.count == 2)
                appendPadded(out, ((c.year % 100) + 100) % 100, 2);
            else
                appendPadded(out, c.year, f.count);
            break;
        case 'M':
        case 'L':
            // Four or more letters write the full month name, three its first three letters, and
            // fewer the number.
            if (f.count >= 4)
                out += kMonthNames[c.month - 1];
            else if (f.count == 3)
                out += std::string_view(kMonthNames[c.month - 1]).substr(0, 3);
            else
                appendPadded(out, c.month, f.count);
            break;
        case 'd':
            appendPadded(out, c.day, f.count);
            break;
        case 'D':
            // The day of the year counts from 1 on January 1.
            appendPadded(out, days - daysFromCivil(c.year, 1, 1) + 1, f.count);
            break;
        case 'E':
        case 'e':
            // The weekday is written as a name for every count, with e treated like E.
            out += f.count >= 4 ? std::string(kWeekdayNames[weekday])
                                : std::string(std::string_view(kWeekdayNames[weekday]).substr(0, 3));
            break;
        case 'a':
            out += hour < 12 ? "AM" : "PM";
            break;
        case 'H':
            appendPadded(out, hour, f.count);
            break;
        case 'k':
            // k runs 1 to 24 with midnight as 24, h runs 12 and 1 to 11, and K runs 0 to 11.
            appendPadded(out, hour == 0 ? 24 : hour, f.count);
            break;
        case 'h':
            appendPadded(out, hour % 12 == 0 ? 12 : hour % 12, f.count);
            break;
        case 'K':
            appendPadded(out, hour % 12, f.count);
            break;
        case 'm':
            appendPadded(out, minute, f.count);
            break;
        case 's':
            appendPadded(out, second, f.count);
            break;
        case 'S': {
            // Truncated, not rounded, so that a fraction never carries into the seconds.
            double scaled = std::floor(fraction * std::pow(10.0, std::min(f.count, 9)));
            // Up to nine digits come from the fraction and further letters add zeros, so SSS for
            // half a second writes 500.
            appendPadded(out, static_cast<std::int64_t>(scaled), std::min(f.count, 9));
            for (int k = 9; k < f.count; ++k)
                out += '0';
            break;
        }
        case 'Z':
            // Z to ZZZ write +hhmm. ZZZZ writes GMT for zero and GMT+hh:mm otherwise. Five or more
            // write +hh:mm, or Z for zero.
            if (f.count <= 3)
                appendOffset(out, offset, false, false, false);
            else if (f.count == 4)
                if (offset == 0)
                    out += "GMT";
                else
                    appendOffset(out, offset, true, true, false);
            else
                appendOffset(out, offset, true, false, true);
            break;
        case 'X':
            // X writes Z for zero and x never does; three or more letters add a colon.
            appendOffset(out, offset, f.count >= 3, false, true);
            break;
        case 'x':
            appendOffset(out, offset, f.count >= 3, false, false);
            break;
        case 'z':
            out += zone_.abbreviation(date);
            break;
        default:
            break; // letters without a meaning here write nothing
        }
    }
}

// Fields the pattern lacks keep their start values, 1970-01-01 at 00:00:00. The trimmed text must
// be consumed exactly.
std::optional<Date> DateFormatter::date(std::string_view text) const {
    text = trim(text);
    Reader r{text};
    std::int64_t year = 1970;
    std::int64_t month = 1, day = 1, dayOfYear = 0;
    std::int64_t hour = 0, minute = 0, second = 0;
    double fraction = 0;
    std::optional<bool> pm;
    bool twelveHour = false;
    std::optional<int> parsedOffset;

    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const Field& f = fields_[i];
        // In "yyyyMMdd" each number reads exactly its count of digits, so "12345678" splits into
        // 1234, 56 and 78.
        bool abutting = i + 1 < fields_.size() && isNumericField(f.letter, f.count) &&
                        isNumericField(fields_[i + 1].letter, fields_[i + 1].count);
        // Width of a numeric field: exact when the next field is also a number (as in
        // "yyyyMMdd"); otherwise years and fractions take every digit, days of the year three,
        // the rest two.
        int width = 2;
        if (abutting)
            width = f.count;
        else if (f.letter == 'y' || f.letter == 'Y' || f.letter == 'S')
            width = 18;
        else if (f.letter == 'D')
            width = 3;
        switch (f.letter) {
        case 0: {
            // A space in the pattern needs at least one space in the text and consumes every
            // following one; any other character must match exactly.
            for (char c : f.text) {
                if (isSpace(c)) {
                    if (!isSpace(r.peek()))
                        return std::nullopt;
                    while (isSpace(r.peek()))
                        ++r.pos;
                } else {
                    if (r.peek() != c)
                        return std::nullopt;
                    ++r.pos;
                }
            }
            break;
        }
        case 'y':
        case 'Y': {
            std::size_t start = r.pos;
            auto v = r.number(width);
            if (!v)
                return std::nullopt;
            // Only a two-letter year read as exactly two digits pivots: 49 becomes 2049 and 50
            // becomes 1950. A yy field given four digits keeps them as written.
            if (f.count == 2 && r.pos - start == 2)
                year = *v < kTwoDigitYearPivot ? 2000 + *v : 1900 + *v;
            else
                year = *v;
            break;
        }
        case 'M':
        case 'L':
            // Three or more letters read a month name, full or abbreviated, whatever the count.
            if (f.count >= 3) {
                auto idx = r.name(kMonthNames, 12);
                if (!idx)
                    return std::nullopt;
                month = *idx + 1;
            } else {
                auto v = r.number(width);
                if (!v)
                    return std::nullopt;
                month = *v;
            }
            break;
        case 'E':
        case 'e':
            // The weekday is checked only for form and never affects the result.
            if (!r.name(kWeekdayNames, 7))
                return std::nullopt;
            break;
        case 'a': {
            // AM or PM, in either case, exactly two letters.
            auto rest = text.substr(r.pos);
            if (rest.size() >= 2 && equalsIgnoringCase(rest.substr(0, 2), "AM"))
                pm = false;
            else if (rest.size() >= 2 && equalsIgnoringCase(rest.substr(0, 2), "PM"))
                pm = true;
            else
                return std::nullopt;
            r.pos += 2;
            break;
        }
        case 'Z':
        case 'X':
        case 'x':
        case 'z': {
            // Every zone letter accepts the same forms: Z, GMT, UTC or UT with an optional offset,
            // or a bare offset. Any other zone name is refused.
            auto off = r.zone();
            if (!off)
                return std::nullopt;
            parsedOffset = *off;
            break;
        }
        case 'S': {
            std::size_t start = r.pos;
            auto v = r.number(width);
            if (!v)
                return std::nullopt;
            // The fraction is scaled by the number of digits read: "5" gives 0.5 and "050" gives
            // 0.05.
            fraction = static_cast<double>(*v) / std::pow(10.0, static_cast<double>(r.pos - start));
            break;
        }
        default: {
            // A letter with no case above, and not a numeric field, makes this pattern unreadable,
            // so every date() call on it fails.
            if (!isNumericField(f.letter, f.count))
                return std::nullopt; // a letter this formatter cannot read
            auto v = r.number(width);
            if (!v)
                return std::nullopt;
            switch (f.letter) {
            case 'd':
                day = *v;
                break;
            case 'D':
                dayOfYear = *v;
                break;
            case 'H':
                hour = *v;
                break;
            case 'k':
                // k reads 1 to 24, with 24 meaning hour 0.
                hour = *v == 24 ? 0 : *v;
                if (*v < 1 || *v > 24)
                    return std::nullopt;
                break;
            case 'h':
                twelveHour = true;
                hour = *v;
                if (*v < 1 || *v > 12)
                    return std::nullopt;
                break;
            case 'K':
                twelveHour = true;
                hour = *v;
                if (*v > 11)
                    return std::nullopt;
                break;
            case 'm':
                minute = *v;
                break;
            case 's':
                second = *v;
                break;
            default:
                break;
            }
        }
        }
    }
    if (!r.atEnd())
        return std::nullopt;
    // With h, K or an AM/PM marker, hours above 12 fail. PM adds 12 unless the hour is 12, so 3 PM
    // gives 15. With h or K and no PM, 12 becomes 0.
    if (twelveHour || pm) {
        if (hour > 12)
            return std::nullopt;
        if (pm.value_or(false))
            hour = hour % 12 + 12;
        else if (twelveHour)
            hour = hour % 12;
    }
    // A second of 60 is allowed and carries into the next minute through the sum below.
    if (year < -9999 || year > 99999 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::int64_t days;
    // A day of the year, when read, overrides any month and day; zero counts as not given.
    if (dayOfYear) {
        if (dayOfYear > (isLeap(year) ? 366 : 365))
            return std::nullopt;
        days = daysFromCivil(year, 1, 1) + dayOfYear - 1;
    } else {
        if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, static_cast<unsigned>(month)))
            return std::nullopt;
        days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    }
    // An offset read from the text wins over the formatter's zone.
    double local = static_cast<double>(days * kSecondsPerDay + hour * 3600 + minute * 60 + second) + fraction;
    if (parsedOffset)
        return Date{local - *parsedOffset};
    return Date{zone_.instantFromLocal(local)};
}

// Whole seconds only, always in UTC with a literal Z.
std::string iso8601UTCString(Date date) {
    static const DateFormatter formatter("yyyy-MM-dd'T'HH:mm:ss'Z'", TimeZone::utc());
    return formatter.string(date);
}

// The forms are tried in order, and the first that reads the whole text wins. The fraction forms
// take any number of digits after the point, because S before a non-numeric field reads every
// digit.
std::optional<Date> dateFromISO8601(std::string_view text) {
    static const DateFormatter withZone("yyyy-MM-dd'T'HH:mm:ssXXX", TimeZone::utc());
    static const DateFormatter withFractionAndZone("yyyy-MM-dd'T'HH:mm:ss.SSSXXX", TimeZone::utc());
    static const DateFormatter plain("yyyy-MM-dd'T'HH:mm:ss", TimeZone::utc());
    static const DateFormatter withFraction("yyyy-MM-dd'T'HH:mm:ss.SSS", TimeZone::utc());
    for (const DateFormatter* f : {&withZone, &withFractionAndZone, &plain, &withFraction})
        if (auto d = f->date(text))
            return d;
    return std::nullopt;
}

std::string httpDateString(Date date) {
    // Always in GMT, with English day and month abbreviations.
    static const DateFormatter formatter("EEE, dd MMM yyyy HH:mm:ss 'GMT'", TimeZone::utc());
    return formatter.string(date);
}

std::optional<Date> dateFromHTTPDate(std::string_view text) {
    // The second form has a full weekday, dashes and a two-digit year. The third has no zone, so
    // it is read in UTC, and its day may be one digit.
    static const DateFormatter imf("EEE, dd MMM yyyy HH:mm:ss zzz", TimeZone::utc());
    static const DateFormatter rfc850("EEEE, dd-MMM-yy HH:mm:ss zzz", TimeZone::utc());
    static const DateFormatter asctime("EEE MMM d HH:mm:ss yyyy", TimeZone::utc());
    for (const DateFormatter* f : {&imf, &rfc850, &asctime})
        if (auto d = f->date(text))
            return d;
    return std::nullopt;
}

} // namespace platform
